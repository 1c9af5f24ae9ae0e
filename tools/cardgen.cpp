// Draws the 23 information cards as GIF87a pictures from their text sources.
//
//   cardgen SOURCE_DIR FONT_DIR OUT_DIR
//
// SOURCE_DIR holds header.txt (title, credit line), logo.txt (pixel art, one
// hex digit per VGA colour, "." for the band) and card00.txt to card22.txt
// (the body text, UTF-8). FONT_DIR holds Debian's Latin-1 console fonts.

#include <gif_lib.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogue/vga_palette.h"

namespace {

constexpr int kWidth = 430;
constexpr int kHeight = 158;
constexpr int kCards = 23;
constexpr int kBodyLines = 9;
constexpr int kBodyColumns = 52;

using quobrel::kVgaPalette;
enum Colour : std::uint8_t {
    Black = quobrel::kVgaBlack,
    LightBlue = quobrel::kVgaLightBlue,
    LightGreen = quobrel::kVgaLightGreen,
    Yellow = quobrel::kVgaYellow,
};

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

std::u32string DecodeUtf8(const std::string& s, const std::string& where) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size() + (extra == 0 ? 1 : 0))
            throw Failure(where + ": not UTF-8");
        char32_t c = extra == 0 ? b : (b & (0x3F >> extra));
        for (int k = 1; k <= extra; ++k) {
            const auto cont = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((cont >> 6) != 2) throw Failure(where + ": not UTF-8");
            c = (c << 6) | (cont & 0x3F);
        }
        out.push_back(c);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

struct Point {
    int x, y;
    bool operator==(const Point&) const = default;
};
using Ink = std::vector<Point>;

// A PC Screen Font (version 1 or 2) with its Unicode table.
class Font {
public:
    explicit Font(const std::string& gz_path) {
        gzFile f = gzopen(gz_path.c_str(), "rb");
        if (!f) throw Failure("cannot open font " + gz_path);
        std::string data;
        char buf[4096];
        for (int n; (n = gzread(f, buf, sizeof buf)) > 0;) data.append(buf, static_cast<std::size_t>(n));
        gzclose(f);
        auto u8 = [&](std::size_t i) { return static_cast<std::uint8_t>(data.at(i)); };
        auto u32 = [&](std::size_t i) {
            return std::uint32_t(u8(i)) | std::uint32_t(u8(i + 1)) << 8 | std::uint32_t(u8(i + 2)) << 16 |
                   std::uint32_t(u8(i + 3)) << 24;
        };
        std::size_t glyphs_at = 0, table_at = 0, count = 0;
        bool psf2 = false;
        if (data.size() >= 4 && u8(0) == 0x36 && u8(1) == 0x04) {
            const std::uint8_t mode = u8(2);
            height_ = u8(3);
            width_ = 8;
            count = (mode & 1) ? 512 : 256;
            glyphs_at = 4;
            bytes_per_glyph_ = static_cast<std::size_t>(height_);
            table_at = (mode & 2) ? glyphs_at + count * bytes_per_glyph_ : 0;
        } else if (data.size() >= 32 && u32(0) == 0x864AB572) {
            psf2 = true;
            glyphs_at = u32(8);
            count = u32(16);
            bytes_per_glyph_ = u32(20);
            height_ = static_cast<int>(u32(24));
            width_ = static_cast<int>(u32(28));
            table_at = (u32(12) & 1) ? glyphs_at + count * bytes_per_glyph_ : 0;
        } else {
            throw Failure(gz_path + ": not a PSF font");
        }
        if (glyphs_at + count * bytes_per_glyph_ > data.size()) throw Failure(gz_path + ": truncated");
        bitmaps_ = data.substr(glyphs_at, count * bytes_per_glyph_);
        if (!table_at) throw Failure(gz_path + ": has no Unicode table");
        std::size_t i = table_at;
        for (std::size_t g = 0; g < count && i < data.size(); ++g) {
            if (psf2) {
                std::string entry;
                while (i < data.size() && u8(i) != 0xFF) entry.push_back(data[i++]);
                ++i;
                std::u32string chars = DecodeUtf8(entry.substr(0, entry.find('\xFE')), gz_path);
                for (char32_t c : chars) glyph_of_.emplace(c, g);
            } else {
                bool in_sequence = false;
                for (; i + 1 < data.size(); i += 2) {
                    const unsigned v = u8(i) | unsigned(u8(i + 1)) << 8;
                    if (v == 0xFFFF) {
                        i += 2;
                        break;
                    }
                    if (v == 0xFFFE) in_sequence = true;
                    if (!in_sequence) glyph_of_.emplace(static_cast<char32_t>(v), g);
                }
            }
        }
        ink_.resize(count);
        for (std::size_t g = 0; g < count; ++g)
            for (int y = 0; y < height_; ++y)
                for (int x = 0; x < width_; ++x)
                    if (Pixel(g, x, y)) ink_[g].push_back({x, y});
        ComposeCapitals();
    }

    int width() const { return width_; }
    int height() const { return height_; }
    bool Has(char32_t c) const { return glyph_of_.count(c) != 0; }

    // The pixels of a character's glyph, from the top left of its cell; a
    // capital's marks may stand above the cell, in the gap between lines.
    const Ink& InkOf(char32_t c) const {
        if (const auto it = composed_.find(c); it != composed_.end()) return it->second;
        return ink_.at(glyph_of_.at(c));
    }

private:
    bool Pixel(std::size_t g, int x, int y) const {
        const std::size_t row_bytes = static_cast<std::size_t>((width_ + 7) / 8);
        const auto byte = static_cast<std::uint8_t>(
            bitmaps_[g * bytes_per_glyph_ + static_cast<std::size_t>(y) * row_bytes + static_cast<std::size_t>(x / 8)]);
        return (byte >> (7 - x % 8)) & 1;
    }

    // The small console fonts squeeze Å, Ä and Ö into the cell below their
    // marks, shorter than A and O, so that "Örebro" reads as "örebro". Where
    // the font's capital does not hold the whole plain capital, it is drawn
    // as the plain capital with its marks above the cell: the dots of the
    // font's own diaeresis one row clear of the letter, and a ring of three
    // by three on its apex (the font's degree sign, the ring it has, is too
    // tall for the gap).
    void ComposeCapitals() {
        struct Capital {
            char32_t capital, plain;
            bool ring;
        };
        for (const Capital& c : {Capital{U'Å', U'A', true}, Capital{U'Ä', U'A', false}, Capital{U'Ö', U'O', false}}) {
            if (!Has(c.capital) || !Has(c.plain) || (!c.ring && !Has(U'¨'))) continue;
            const Ink& own = InkOf(c.capital);
            Ink plain = InkOf(c.plain);
            if (plain.empty()) continue;
            const bool holds_plain = std::all_of(plain.begin(), plain.end(), [&](const Point& p) {
                return std::find(own.begin(), own.end(), p) != own.end();
            });
            if (holds_plain) continue;
            const int top = std::min_element(plain.begin(), plain.end(), [](const Point& a, const Point& b) {
                                return a.y < b.y;
                            })->y;
            if (c.ring) {
                int left = width_, right = -1;
                for (const Point& p : plain)
                    if (p.y == top) left = std::min(left, p.x), right = std::max(right, p.x);
                const int mid = (left + right) / 2;
                for (const Point& p : {Point{mid, top - 3}, Point{mid - 1, top - 2}, Point{mid + 1, top - 2},
                                       Point{mid, top - 1}})
                    plain.push_back(p);
            } else {
                const Ink& dots = InkOf(U'¨');
                int bottom = 0;
                for (const Point& p : dots) bottom = std::max(bottom, p.y);
                for (const Point& p : dots) plain.push_back({p.x, p.y - bottom + top - 2});
            }
            composed_[c.capital] = plain;
        }
    }

    int width_ = 0, height_ = 0;
    std::size_t bytes_per_glyph_ = 0;
    std::string bitmaps_;
    std::map<char32_t, std::size_t> glyph_of_;
    std::vector<Ink> ink_;
    std::map<char32_t, Ink> composed_;
};

class Canvas {
public:
    Canvas() : pixels_(kWidth * kHeight, Black) {}

    void Fill(int x0, int y0, int x1, int y1, std::uint8_t c) {  // inclusive
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) Set(x, y, c);
    }
    void Set(int x, int y, std::uint8_t c) {
        if (x >= 0 && x < kWidth && y >= 0 && y < kHeight) pixels_[static_cast<std::size_t>(y * kWidth + x)] = c;
    }
    void Text(const Font& font, int x, int y, const std::u32string& text, std::uint8_t colour) {
        for (char32_t ch : text) {
            for (const Point& p : font.InkOf(ch)) Set(x + p.x, y + p.y, colour);
            x += font.width();
        }
    }
    GifPixelType* Row(int y) { return &pixels_[static_cast<std::size_t>(y * kWidth)]; }

private:
    std::vector<GifPixelType> pixels_;
};

void CheckDrawable(const Font& font, const std::u32string& text, const std::string& where) {
    for (char32_t c : text)
        if (!font.Has(c)) throw Failure(where + ": the font has no glyph for U+" + std::to_string(unsigned(c)));
}

void WriteGif(Canvas& canvas, const std::string& path) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    if (!gif) throw Failure(path + ": " + GifErrorString(error));
    auto fail = [&](const char* what) {
        const std::string why = GifErrorString(gif->Error);
        EGifCloseFile(gif, &error);
        throw Failure(path + ": " + what + ": " + why);
    };
    EGifSetGifVersion(gif, false);  // GIF87a
    std::array<GifColorType, 256> colours{};
    for (std::size_t i = 0; i < kVgaPalette.size(); ++i)
        colours[i] = {static_cast<GifByteType>(kVgaPalette[i] >> 16), static_cast<GifByteType>(kVgaPalette[i] >> 8 & 0xFF),
                      static_cast<GifByteType>(kVgaPalette[i] & 0xFF)};
    ColorMapObject* map = GifMakeMapObject(256, colours.data());
    if (!map) fail("colour table");
    const bool screen_ok = EGifPutScreenDesc(gif, kWidth, kHeight, 8, 0, map) == GIF_OK;
    GifFreeMapObject(map);
    if (!screen_ok) fail("screen descriptor");
    if (EGifPutImageDesc(gif, 0, 0, kWidth, kHeight, false, nullptr) != GIF_OK) fail("image descriptor");
    for (int y = 0; y < kHeight; ++y)
        if (EGifPutLine(gif, canvas.Row(y), kWidth) != GIF_OK) fail("image data");
    if (EGifCloseFile(gif, &error) != GIF_OK) throw Failure(path + ": " + GifErrorString(error));
}

std::vector<std::string> Logo(const std::string& dir) {
    std::vector<std::string> rows = Lines(ReadFile(dir + "/logo.txt"));
    if (rows.size() > 37) throw Failure("logo.txt: more than 37 rows do not fit in the band");
    for (const std::string& r : rows) {
        if (r.size() > 38) throw Failure("logo.txt: rows of more than 38 pixels do not fit");
        for (char c : r)
            if (c != '.' && !std::isxdigit(static_cast<unsigned char>(c)))
                throw Failure(std::string("logo.txt: '") + c + "' is not a colour");
    }
    return rows;
}

void Draw(int card, const std::string& src, const Font& body_font, const Font& title_font,
          const std::vector<std::string>& header, const std::vector<std::string>& logo, const std::string& out) {
    char name[16];
    std::snprintf(name, sizeof name, "card%02d", card);
    const std::string source = src + "/" + name + ".txt";
    const std::vector<std::string> lines = Lines(ReadFile(source));
    if (lines.size() > kBodyLines)
        throw Failure(std::string(name) + ": " + std::to_string(lines.size()) + " lines, at most " +
                      std::to_string(kBodyLines) + " fit");

    Canvas c;
    c.Fill(0, 0, kWidth - 1, kHeight - 1, Yellow);       // frame and the line at row 40
    c.Fill(1, 1, kWidth - 2, 39, LightGreen);           // header band
    c.Fill(1, 41, kWidth - 2, kHeight - 2, LightBlue);  // body

    for (std::size_t y = 0; y < logo.size(); ++y)
        for (std::size_t x = 0; x < logo[y].size(); ++x)
            if (logo[y][x] != '.')
                c.Set(3 + static_cast<int>(x), 3 + static_cast<int>(y),
                      static_cast<std::uint8_t>(std::stoi(std::string(1, logo[y][x]), nullptr, 16)));
    c.Text(title_font, 46, 4, DecodeUtf8(header.at(0), "header.txt"), Black);
    c.Text(body_font, 46, 25, DecodeUtf8(header.at(1), "header.txt"), Black);

    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string where = std::string(name) + ", line " + std::to_string(i + 1);
        const std::u32string text = DecodeUtf8(lines[i], where);
        if (text.size() > kBodyColumns)
            throw Failure(where + ": " + std::to_string(text.size()) + " characters, at most " +
                          std::to_string(kBodyColumns) + " fit");
        CheckDrawable(body_font, text, where);
        c.Text(body_font, 8, 48 + 12 * static_cast<int>(i), text, Yellow);
    }
    WriteGif(c, out + "/" + name + ".gif");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: cardgen SOURCE_DIR FONT_DIR OUT_DIR\n");
        return 2;
    }
    try {
        const std::string src = argv[1], fonts = argv[2], out = argv[3];
        const Font body_font(fonts + "/Lat15-VGA8.psf.gz");
        const Font title_font(fonts + "/Lat15-VGA16.psf.gz");
        const std::vector<std::string> header = Lines(ReadFile(src + "/header.txt"));
        if (header.size() != 2) throw Failure("header.txt: needs two lines, the title and the credit line");
        for (std::size_t i = 0; i < 2; ++i) {
            const Font& f = i == 0 ? title_font : body_font;
            const std::u32string t = DecodeUtf8(header[i], "header.txt");
            if (46 + static_cast<int>(t.size()) * f.width() > kWidth - 2)
                throw Failure("header.txt, line " + std::to_string(i + 1) + ": too long for the band");
            CheckDrawable(f, t, "header.txt");
        }
        const std::vector<std::string> logo = Logo(src);
        for (int card = 0; card < kCards; ++card) Draw(card, src, body_font, title_font, header, logo, out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cardgen: %s\n", e.what());
        return 1;
    }
    return 0;
}
