// The real media service over outputs that pull on threads of their own, as
// sound servers do: one that never answers, one that dies while a melody
// plays, and the null output's closing when idle and flushing on Play.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "playback/fluid/fluid_service.h"
#include "tests/fakes/smf.h"

namespace quobrel::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using S = Smf;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

class Outputs : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("quobrel-output-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        // A horn note of a second and a half.
        path = (dir / "long.mid").string();
        WriteBytes(path, S(0, 480).Track({S::On(0, 63), S::Off(3 * 480, 63), S::End(0)}).Build());
        options.failed = [this](const std::string& file, const std::string& why) { failures.push_back({file, why}); };
    }
    void TearDown() override { fs::remove_all(dir); }

    std::shared_ptr<media::IGraph> Play(fluid::FluidService& service) {
        auto [ok, why, g] = service.CreateGraph();
        EXPECT_TRUE(g) << why;
        if (!g) return nullptr;
        EXPECT_TRUE(g->RenderFile(path));
        const auto t = Clock::now();
        EXPECT_TRUE(g->Run());
        EXPECT_LT(Seconds(t), 0.1) << "Run waited for the output";
        return g;
    }
    // Polls the position as the window's watch does, until the file has played to its end.
    static double UntilEnded(media::IGraph& g, double limit) {
        const auto t = Clock::now();
        while (g.CurrentPosition() < g.Duration() && Seconds(t) < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return Seconds(t);
    }

    fs::path dir;
    std::string path;
    fluid::FluidService::Options options;
    std::vector<std::pair<std::string, std::string>> failures;
};

// The output cannot be had: Play does not wait for it, the failure is told
// within 2 s, and the melody's clock runs on silently to its end.
TEST_F(Outputs, AServerThatNeverAnswersFailsThePlayWithoutBlockingIt) {
    options.output = [](const fluid::OutputRequest& request) {
        while (!request.cancel->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return Result<std::unique_ptr<fluid::Output>>::Fail("cancelled");
    };
    auto service = std::make_unique<fluid::FluidService>(options);
    auto g = Play(*service);
    ASSERT_TRUE(g);
    const auto t = Clock::now();
    while (failures.empty() && Seconds(t) < 5) {
        g->CurrentPosition();  // the watch
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_LT(Seconds(t), 2.0);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].first, path);
    EXPECT_NE(failures[0].second.find("does not answer"), std::string::npos) << failures[0].second;
    EXPECT_LT(UntilEnded(*g, 5.0), g->Duration() + 0.3) << "the melody did not end for the window";

    // Exit while a second open hangs: the program ends at once.
    auto h = Play(*service);
    const auto exit = Clock::now();
    h.reset();
    g.reset();
    service.reset();
    EXPECT_LT(Seconds(exit), 0.5);
}

// The output dies mid-melody: the melody goes on silently and ends on time,
// and the next Play opens a new output and is heard.
TEST_F(Outputs, AnOutputThatDiesEndsItsMelodyOnTimeAndTheNextPlayOpensANewOne) {
    auto output = std::make_shared<fluid::NullOutputControl>();
    options.outputs = {"null"};
    options.null_control = output;
    fluid::FluidService service(options);
    auto g = Play(service);
    ASSERT_TRUE(g);
    const auto started = Clock::now();
    while (g->CurrentPosition() < 0.2 && Seconds(started) < 5) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(g->CurrentPosition(), 0.2);
    output->die.store(true);
    const double died_at = g->CurrentPosition();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_GT(g->CurrentPosition(), died_at + 0.2) << "the clock stopped with the output";
    UntilEnded(*g, 5.0);
    EXPECT_NEAR(Seconds(started), g->Duration(), 0.3) << "the melody did not end on time";
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].first, path);
    EXPECT_EQ(output->closed.load(), 1) << "the dead output was kept";

    output->die.store(false);  // the server is back
    auto h = Play(service);
    ASSERT_TRUE(h);
    for (auto t = Clock::now(); h->CurrentPosition() < 0.1 && Seconds(t) < 5;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(h->CurrentPosition(), 0.1) << "the next Play was not heard";
    EXPECT_EQ(output->opened.load(), 2);
}

// Once nothing sounds the stream closes, and the next Play opens a new one.
// A Play while only silence is buffered drops that silence, so it starts at
// once; a Play while something sounds does not.
TEST_F(Outputs, TheOutputClosesWhenIdleAndFlushesOnlySilence) {
    auto output = std::make_shared<fluid::NullOutputControl>();
    options.outputs = {"null"};
    options.null_control = output;
    // At a sound card's pace: the 0.25 s before an idle close leave time to Play
    // while only silence is buffered, even under the sanitizers.
    std::atomic<int> silent_blocks{0};
    options.tap = [&silent_blocks](const float* l, const float* r, int frames) {
        const bool silent = std::all_of(l, l + frames, [](float x) { return x == 0; }) &&
                            std::all_of(r, r + frames, [](float x) { return x == 0; });
        silent_blocks.store(silent ? silent_blocks.load() + 1 : 0);
    };
    fluid::FluidService service(options);
    auto g = Play(service);
    ASSERT_TRUE(g);
    while (g->CurrentPosition() < 0.1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const int flushes = output->flushes.load();  // a new stream may be flushed at the first Play: it holds nothing
    auto h = Play(service);                       // replaces a sounding melody
    ASSERT_TRUE(h);
    UntilEnded(*h, 5.0);
    EXPECT_EQ(output->flushes.load(), flushes) << "sounding audio was dropped";
    h->Stop();  // the watch's, at the end: the last note rings out
    while (silent_blocks.load() < 8) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto k = Play(service);
    ASSERT_TRUE(k);
    EXPECT_EQ(output->flushes.load(), flushes + 1) << "the buffered silence was not dropped";
    UntilEnded(*k, 5.0);
    k->Stop();
    const auto t = Clock::now();
    while (service.OutputOpen() && Seconds(t) < 5) {
        service.Housekeeping();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(service.OutputOpen()) << "the idle output stayed open";
    EXPECT_EQ(output->closed.load(), 1);
    auto m = Play(service);
    ASSERT_TRUE(m);
    while (m->CurrentPosition() < 0.1 && Seconds(t) < 5) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_GE(m->CurrentPosition(), 0.1) << "the Play after the close was not heard";
    EXPECT_EQ(output->opened.load(), 2);
}

// The file output, as fast as it can: a WAV file of 32-bit float stereo with
// the whole melody in it, sound included.
TEST_F(Outputs, TheFileOutputWritesWhatItPulls) {
    const std::string wav = (dir / "out.wav").string();
    options.outputs = {"file"};
    options.file = wav;
    options.null_speed = 0;
    double duration = 0;
    {
        fluid::FluidService service(options);
        auto g = Play(service);
        ASSERT_TRUE(g);
        UntilEnded(*g, 5.0);
        duration = g->Duration();
    }
    std::ifstream in(wav, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 44u);
    EXPECT_EQ(std::string(bytes.data(), 4), "RIFF");
    EXPECT_EQ(std::string(bytes.data() + 8, 4), "WAVE");
    auto u16 = [&](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8);
    };
    EXPECT_EQ(u16(20), 3u) << "not IEEE float";
    EXPECT_EQ(u16(22), 2u) << "not stereo";
    std::uint32_t data_bytes = 0;
    std::memcpy(&data_bytes, bytes.data() + 40, 4);
    EXPECT_EQ(data_bytes, bytes.size() - 44);
    EXPECT_GE(data_bytes / 8.0 / 44100.0, duration);
    float peak = 0;
    for (std::size_t at = 44; at + 4 <= bytes.size(); at += 4) {
        float x = 0;
        std::memcpy(&x, bytes.data() + at, 4);
        peak = std::max(peak, std::fabs(x));
    }
    EXPECT_GT(peak, 0.01f);
}

}  // namespace
}  // namespace quobrel::testing
