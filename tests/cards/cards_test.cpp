#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>

#include "catalogue/vga_palette.h"

namespace {

using quobrel::kVgaPalette;
constexpr std::uint32_t kYellow = kVgaPalette[quobrel::kVgaYellow], kLightGreen = kVgaPalette[quobrel::kVgaLightGreen],
                        kBlue = kVgaPalette[quobrel::kVgaLightBlue], kBlack = kVgaPalette[quobrel::kVgaBlack];

std::string CardPath(int n) {
    const char* dir = CARD_DIR;
    char name[32];
    std::snprintf(name, sizeof name, "/card%02d.gif", n);
    return std::string(dir ? dir : ".") + name;
}

struct GifCloser {
    void operator()(GifFileType* g) const {
        int e = 0;
        DGifCloseFile(g, &e);
    }
};

class Card : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        path = CardPath(GetParam());
        int error = 0;
        gif.reset(DGifOpenFileName(path.c_str(), &error));
        ASSERT_TRUE(gif) << path << ": " << GifErrorString(error);
        ASSERT_EQ(DGifSlurp(gif.get()), GIF_OK) << path;
    }
    std::uint32_t Rgb(int x, int y) const {
        const SavedImage& image = gif->SavedImages[0];
        const GifByteType index = image.RasterBits[y * image.ImageDesc.Width + x];
        const GifColorType c = gif->SColorMap->Colors[index];
        return std::uint32_t(c.Red) << 16 | std::uint32_t(c.Green) << 8 | c.Blue;
    }

    std::string path;
    std::unique_ptr<GifFileType, GifCloser> gif;
};

TEST_P(Card, FormatLayoutAndColours) {
    std::ifstream in(path, std::ios::binary);
    char header[6] = {};
    in.read(header, 6);
    EXPECT_EQ(std::string(header, 6), "GIF87a");
    const auto size = std::filesystem::file_size(path);
    EXPECT_GE(size, 3000u);
    EXPECT_LE(size, 5120u);

    ASSERT_EQ(gif->ImageCount, 1);
    EXPECT_EQ(gif->SWidth, 430);
    EXPECT_EQ(gif->SHeight, 158);
    const GifImageDesc& d = gif->SavedImages[0].ImageDesc;
    EXPECT_EQ(d.Left, 0);
    EXPECT_EQ(d.Top, 0);
    EXPECT_EQ(d.Width, 430);
    EXPECT_EQ(d.Height, 158);
    EXPECT_FALSE(d.Interlace);
    EXPECT_EQ(d.ColorMap, nullptr);
    ASSERT_NE(gif->SColorMap, nullptr);
    EXPECT_EQ(gif->SColorMap->ColorCount, 256);

    const std::set<std::uint32_t> vga(kVgaPalette.begin(), kVgaPalette.end());
    std::set<std::uint32_t> body_colours;
    for (int y = 0; y < 158; ++y)
        for (int x = 0; x < 430; ++x) {
            const std::uint32_t c = Rgb(x, y);
            ASSERT_TRUE(vga.count(c)) << "colour " << std::hex << c << " at " << std::dec << x << "," << y;
            const bool frame = x == 0 || x == 429 || y == 0 || y == 157 || y == 40;
            if (frame) {
                ASSERT_EQ(c, kYellow) << "frame at " << x << "," << y;
            }
            if (y > 40 && y < 157 && x > 0 && x < 429) body_colours.insert(c);
        }
    // The band: light green with black text to the right of the logo.
    for (int y = 1; y <= 39; ++y) EXPECT_EQ(Rgb(428, y), kLightGreen) << y;
    for (int x = 1; x <= 428; ++x) EXPECT_EQ(Rgb(x, 1), kLightGreen) << x;
    bool black_text = false;
    for (int y = 1; y <= 39; ++y)
        for (int x = 46; x < 428; ++x) black_text |= Rgb(x, y) == kBlack;
    EXPECT_TRUE(black_text);
    // The body: blue with yellow text, nothing else.
    EXPECT_EQ(body_colours, (std::set<std::uint32_t>{kBlue, kYellow}));
    for (int y = 41; y < 48; ++y) EXPECT_EQ(Rgb(200, y), kBlue) << y;  // text starts at row 48
    for (int x = 1; x < 8; ++x) EXPECT_EQ(Rgb(x, 60), kBlue) << x;     // and at x = 8
}

INSTANTIATE_TEST_SUITE_P(All23, Card, ::testing::Range(0, 23));

// The texts as written: a line keeps two cells short of the 52 the body
// holds, so that none runs up against the frame, and quotes are Swedish
// (”...”), not typewriter quotes.
TEST(CardText, LinesKeepClearOfTheFrameAndQuoteInSwedish) {
    for (int n = 0; n < 23; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "/card%02d.txt", n);
        std::ifstream in(std::string(CARD_SOURCE_DIR) + name);
        ASSERT_TRUE(in) << name;
        int number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            const auto cells = std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; });
            EXPECT_LE(cells, 50) << name << ", line " << number << ": " << line;
            EXPECT_EQ(line.find('"'), std::string::npos) << name << ", line " << number << ": " << line;
        }
    }
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// Runs the generator on a copy of the card sources with card 5's text in
// place, in a folder of its own; `out` holds its pictures, `message` what it
// said.
struct Generated {
    fs::path dir, out;
    int status;
    std::string message;
    ~Generated() { fs::remove_all(dir); }
};

std::unique_ptr<Generated> GenerateWithCard5(const std::string& text) {
    const fs::path dir = fs::temp_directory_path() / ("cardgen-test-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "src");
    fs::copy(CARD_SOURCE_DIR, dir / "src", fs::copy_options::recursive);
    fs::create_directories(dir / "out");
    std::ofstream(dir / "src" / "card05.txt") << text;
    const std::string command = std::string(CARDGEN_PATH) + " '" + (dir / "src").string() + "' " + FONT_DIR + " '" +
                                (dir / "out").string() + "' 2>'" + (dir / "err").string() + "'";
    const int status = std::system(command.c_str());
    std::ifstream err(dir / "err");
    std::string message((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    return std::unique_ptr<Generated>(new Generated{dir, dir / "out", status, std::move(message)});
}

// The generator refuses text that does not fit and says which card and line.
TEST(CardGenerator, RefusesTextThatDoesNotFit) {
    const auto run = GenerateWithCard5("Nr  5. Eld upphör\n\n" + std::string(53, 'x') + "\n");
    EXPECT_NE(run->status, 0);
    EXPECT_NE(run->message.find("card05, line 3: 53 characters"), std::string::npos) << run->message;
}

// Å, Ä and Ö are capitals, not small letters with a capital's marks: each
// holds the whole of its plain capital, and its marks stand above it.
TEST(CardGenerator, CapitalsWithMarksStandAsTallAsThePlainOnes) {
    const auto run = GenerateWithCard5("Nr  5. Eld upphör\n\nOÖ AÅÄ\n");
    ASSERT_EQ(run->status, 0) << run->message;
    int error = 0;
    const std::unique_ptr<GifFileType, GifCloser> gif(DGifOpenFileName((run->out / "card05.gif").c_str(), &error));
    ASSERT_TRUE(gif) << GifErrorString(error);
    ASSERT_EQ(DGifSlurp(gif.get()), GIF_OK);
    const SavedImage& image = gif->SavedImages[0];
    // The yellow pixels of the cell in column `column` of body line 3, from
    // the gap above the line down to the gap below.
    const auto ink = [&](int column) {
        std::set<std::pair<int, int>> pixels;
        for (int y = 72 - 4; y < 72 + 12 - 4; ++y)
            for (int x = 0; x < 8; ++x) {
                const GifColorType c = gif->SColorMap->Colors[image.RasterBits[y * 430 + 8 + 8 * column + x]];
                if ((std::uint32_t(c.Red) << 16 | std::uint32_t(c.Green) << 8 | c.Blue) == kYellow)
                    pixels.insert({y, x});
            }
        return pixels;
    };
    const struct {
        const char* letter;
        int column, plain_column;
    } capitals[] = {{"Ö", 1, 0}, {"Å", 4, 3}, {"Ä", 5, 3}};
    for (const auto& c : capitals) {
        const auto marked = ink(c.column), plain = ink(c.plain_column);
        ASSERT_FALSE(plain.empty());
        EXPECT_TRUE(std::includes(marked.begin(), marked.end(), plain.begin(), plain.end()))
            << c.letter << " is not as tall as its plain capital";
        EXPECT_LT(marked.begin()->first, plain.begin()->first) << c.letter << " has no marks above it";
    }
}

}  // namespace
