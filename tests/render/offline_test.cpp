// The offline render behind --export, and the sound file it writes: in
// process, with the real synthesizer and no output.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "playback/fluid/offline.h"
#include "playback/sound_file.h"
#include "tests/fakes/smf.h"

namespace quobrel::testing {
namespace {

namespace fs = std::filesystem;
using S = Smf;

class Offline : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("quobrel-offline-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        // A horn note of one crotchet at 120 a minute: 0.5 s, its release after.
        note = (dir / "note.mid").string();
        WriteBytes(note, S(0, 480).Track({S::Program(0, 56), S::On(0, 63), S::Off(480, 63), S::End(0)}).Build());
    }
    void TearDown() override { fs::remove_all(dir); }

    struct Rendered {
        Result<> result = Result<>::Fail("not rendered");
        std::vector<float> left;
    };
    Rendered Render(const std::string& path, int times, const std::atomic<bool>* cancel = nullptr) {
        Rendered out;
        fluid::OfflineRequest request;
        request.path = path;
        request.times = times;
        request.cancel = cancel;
        out.result = fluid::RenderOffline(request, [&out](const float* l, const float*, int frames) {
            out.left.insert(out.left.end(), l, l + frames);
            return Result<>::Ok();
        });
        return out;
    }
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        return names;
    }

    fs::path dir;
    std::string note;
};

// Each playing starts as the one before reaches its end, as the window's
// call plays them; the sound ends where the last note has rung out.
TEST_F(Offline, PlaysTheFileTimesBackToBackAndEndsWithTheSound) {
    const Rendered once = Render(note, 1), thrice = Render(note, 3);
    ASSERT_TRUE(once.result) << once.result.reason();
    ASSERT_TRUE(thrice.result) << thrice.result.reason();
    const double rate = 44100.0;
    const double once_s = once.left.size() / rate, thrice_s = thrice.left.size() / rate;
    EXPECT_GT(once_s, 0.5);        // the release rings after the file's end
    EXPECT_LT(once_s, 0.5 + 1.0);
    // Two more playings of 0.5 s each; at each switch to the next the
    // note's release, still ringing, fades in 5 ms, as in the window.
    EXPECT_NEAR(thrice_s - once_s, 1.0, 0.02);
    EXPECT_NE(once.left.back(), 0.0f);
    float peak = 0;
    for (float x : once.left) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.05f);
    // The same input renders the same samples.
    EXPECT_EQ(Render(note, 1).left, once.left);
}

TEST_F(Offline, AFileThatCannotBePlayedOrACancelStopsIt) {
    const Rendered missing = Render((dir / "none.mid").string(), 1);
    EXPECT_FALSE(missing.result);
    EXPECT_EQ(missing.result.problem(), Problem::kFileMissing);
    EXPECT_TRUE(missing.left.empty());
    const std::atomic<bool> cancel{true};
    const Rendered cancelled = Render(note, 4, &cancel);
    EXPECT_FALSE(cancelled.result);
    EXPECT_EQ(cancelled.result.reason(), "interrupted");
    EXPECT_TRUE(cancelled.left.empty());
}

// In place only once whole: a writer let go before its Commit leaves nothing,
// and the file it was to replace as it was.
TEST_F(Offline, TheSoundFileIsPutInPlaceWholeOrNotAtAll) {
    const std::string wav = (dir / "out.WAV").string();
    {
        std::ofstream(wav) << "old";
        ::chmod(wav.c_str(), 0640);
        auto writer = SoundFileWriter::Create(wav, SoundFormat::kWav, 44100);
        ASSERT_TRUE(writer) << writer.reason();
        const float l[3] = {0.5f, -2.0f, 0.0f}, r[3] = {0.0f, 2.0f, -1.0f};
        ASSERT_TRUE(writer.value()->Write(l, r, 3));
        EXPECT_EQ(Entries().size(), 3u);  // the file, the MIDI file, and the one being written beside
    }
    EXPECT_EQ(Entries().size(), 2u);
    {
        std::ifstream in(wav);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
    }

    auto writer = SoundFileWriter::Create(wav, SoundFormat::kWav, 44100);
    ASSERT_TRUE(writer) << writer.reason();
    const float l[3] = {0.5f, -2.0f, 0.0f}, r[3] = {0.0f, 2.0f, -1.0f};
    ASSERT_TRUE(writer.value()->Write(l, r, 3));
    ASSERT_TRUE(writer.value()->Commit());
    writer.value().reset();
    EXPECT_EQ(Entries().size(), 2u);
    std::ifstream in(wav, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    ASSERT_EQ(bytes.size(), 44u + 3 * 4);  // the header and three 16-bit stereo frames
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 4), "WAVE");
    const auto sample = [&](int i) {
        return static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[44 + 2 * i]) |
                                         static_cast<std::uint8_t>(bytes[45 + 2 * i]) << 8);
    };
    EXPECT_EQ(sample(0), 16384);   // 0.5
    EXPECT_EQ(sample(2), -32767);  // held at full scale
    EXPECT_EQ(sample(3), 32767);
    EXPECT_EQ(sample(5), -32767);
    struct stat st {};
    ASSERT_EQ(::stat(wav.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the replaced file's permissions

    EXPECT_FALSE(SoundFileWriter::Create((dir / "no-such-folder" / "x.wav").string(), SoundFormat::kWav, 44100));
    const std::string flac = (dir / "out.flac").string();
    auto f = SoundFileWriter::Create(flac, SoundFormat::kFlac, 44100);
    ASSERT_TRUE(f) << f.reason();
    ASSERT_TRUE(f.value()->Write(l, r, 3));
    ASSERT_TRUE(f.value()->Commit());
    std::ifstream flac_in(flac, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(flac_in), {}).substr(0, 4), "fLaC");
}

TEST(SoundFormat, ByTheNamesExtensionInAnyCase) {
    EXPECT_EQ(SoundFormatOfName("a.wav"), SoundFormat::kWav);
    EXPECT_EQ(SoundFormatOfName("/x/Halt.WAV"), SoundFormat::kWav);
    EXPECT_EQ(SoundFormatOfName("tapto.Flac"), SoundFormat::kFlac);
    EXPECT_EQ(SoundFormatOfName(".wav"), std::nullopt);
    EXPECT_EQ(SoundFormatOfName("/x.wav/halt"), std::nullopt);
    EXPECT_EQ(SoundFormatOfName("halt.mp3"), std::nullopt);
    EXPECT_EQ(SoundFormatOfName("halt"), std::nullopt);
}

}  // namespace
}  // namespace quobrel::testing
