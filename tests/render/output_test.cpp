// The real media service over outputs that pull on threads of their own, as
// sound servers do: one that never answers, one that dies while a melody
// plays, and the null output's closing when idle and flushing on Play.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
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
    // Ticks as the window's watch does, until the file has played to its end.
    static double UntilEnded(fluid::FluidService& service, media::IGraph& g, double limit) {
        const auto t = Clock::now();
        for (;;) {
            service.Housekeeping();
            if (g.CurrentPosition() >= g.Duration() || Seconds(t) >= limit) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return Seconds(t);
    }
    // Outputs close on threads of their own.
    static void UntilClosed(const fluid::NullOutputControl& output, int closes) {
        for (const auto t = Clock::now(); output.closed.load() < closes && Seconds(t) < 2;)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
        service->Housekeeping();  // the watch's tick
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_LT(Seconds(t), 2.0);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].first, path);
    EXPECT_NE(failures[0].second.find("does not answer"), std::string::npos) << failures[0].second;
    EXPECT_LT(UntilEnded(*service, *g, 5.0), g->Duration() + 0.3) << "the melody did not end for the window";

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
    for (const auto t = Clock::now(); Seconds(t) < 0.3;) {  // the watch's ticks
        service.Housekeeping();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GT(g->CurrentPosition(), died_at + 0.2) << "the clock stopped with the output";
    UntilEnded(service, *g, 5.0);
    EXPECT_NEAR(Seconds(started), g->Duration(), 0.3) << "the melody did not end on time";
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].first, path);
    UntilClosed(*output, 1);
    EXPECT_EQ(output->closed.load(), 1) << "the dead output was kept";

    output->die.store(false);  // the server is back
    auto h = Play(service);
    ASSERT_TRUE(h);
    for (auto t = Clock::now(); h->CurrentPosition() < 0.1 && Seconds(t) < 5;) {
        service.Housekeeping();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(h->CurrentPosition(), 0.1) << "the next Play was not heard";
    EXPECT_EQ(output->opened.load(), 2);
}

// Once nothing sounds the stream closes, and the next Play opens a new one.
// A Play while only silence is buffered is written over that silence, so it
// starts at once; a Play while something sounds is not, and no sound queued
// is ever lost.
TEST_F(Outputs, TheOutputClosesWhenIdleAndWritesOnlyOverSilence) {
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
    const int overwrites = output->overwrites.load();  // a new stream may be written over at the first Play: it holds nothing
    auto h = Play(service);                       // replaces a sounding melody
    ASSERT_TRUE(h);
    UntilEnded(service, *h, 5.0);
    EXPECT_EQ(output->overwrites.load(), overwrites) << "sounding audio was dropped";
    h->Stop();  // the watch's, at the end: the last note rings out
    while (silent_blocks.load() < 8) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto k = Play(service);
    ASSERT_TRUE(k);
    UntilEnded(service, *k, 5.0);
    EXPECT_EQ(output->overwrites.load(), overwrites + 1) << "the buffered silence was not dropped";
    EXPECT_EQ(output->dropped_sound.load(), 0);
    k->Stop();
    const auto t = Clock::now();
    while (service.OutputOpen() && Seconds(t) < 5) {
        service.Housekeeping();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(service.OutputOpen()) << "the idle output stayed open";
    UntilClosed(*output, 1);
    EXPECT_EQ(output->closed.load(), 1);
    auto m = Play(service);
    ASSERT_TRUE(m);
    while (m->CurrentPosition() < 0.1 && Seconds(t) < 5) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    service.Housekeeping();
    EXPECT_GE(m->CurrentPosition(), 0.1) << "the Play after the close was not heard";
    EXPECT_EQ(output->opened.load(), 2);
}

// Over a clock of the test's own and an output pulled by hand: a device that
// stalls for 5 s while its server answers (suspended, or switched) is waited
// for, the melody's clock standing still with its sound, and the melody goes
// on from there; 5 s in which the program itself was not running count for
// nothing; a server that stops answering is still given up on after 3 s.
TEST_F(Outputs, AStalledDeviceIsWaitedForAndAHungServerIsNot) {
    double now = 1000.0;
    auto output = std::make_shared<fluid::NullOutputControl>(true);
    options.outputs = {"null"};
    options.null_control = output;
    options.clock = [&now] { return now; };
    fluid::FluidService service(options);
    std::vector<float> l(1024), r(1024);
    auto pull = [&](double seconds) {
        for (double done = 0; done < seconds; done += 1024 / service.SampleRate()) {
            ASSERT_TRUE(output->Pull(l.data(), r.data(), 1024));
            now += 1024 / service.SampleRate();
            service.Housekeeping();
        }
    };
    auto tick = [&](double seconds) {  // the watch, while nothing is pulled
        for (double done = 0; done < seconds; done += 0.02) {
            now += 0.02;
            service.Housekeeping();
        }
    };

    auto g = Play(service);
    ASSERT_TRUE(g);
    pull(0.5);
    const double at = g->CurrentPosition();
    ASSERT_GT(at, 0.4);
    tick(5.0);  // the device stalls
    EXPECT_EQ(g->CurrentPosition(), at) << "the clock ran on without the sound";
    output->hang.store(true);
    now += 5.0;  // the program stopped, and continued
    service.Housekeeping();
    output->hang.store(false);
    EXPECT_TRUE(failures.empty()) << failures.front().second;
    EXPECT_TRUE(service.OutputOpen());
    pull(1.2);  // the device is back
    EXPECT_GE(g->CurrentPosition(), g->Duration()) << "the melody did not go on";
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(output->opened.load(), 1);

    auto h = Play(service);
    ASSERT_TRUE(h);
    pull(0.2);
    const double hung_at = h->CurrentPosition();
    output->hang.store(true);
    const double since = now;
    while (failures.empty() && now - since < 5) tick(0.02);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NEAR(now - since, 3.0, 0.05) << "given up on after";
    EXPECT_EQ(failures[0].second, "the sound output stopped");
    tick(0.5);
    EXPECT_NEAR(h->CurrentPosition(), hung_at + 0.5, 0.01) << "the silent clock runs on from where the sound stopped";
    tick(1.5);
    EXPECT_GE(h->CurrentPosition(), h->Duration()) << "the melody did not end without its sound";
    output->hang.store(false);
}

// An output whose device is stuck: its close never returns. Nothing on the
// window's thread waits for it, Exit included.
TEST_F(Outputs, NoCallWaitsForAStuckOutput) {
    struct Stuck {
        std::mutex mutex;
        std::condition_variable released;
        bool free = false;
    };
    auto stuck = std::make_shared<Stuck>();
    class StuckOutput final : public fluid::Output {
    public:
        StuckOutput(const fluid::OutputRequest& request, std::shared_ptr<Stuck> stuck) : stuck_(std::move(stuck)) {
            thread_ = std::thread([this, request] {
                std::vector<float> l(256), r(256);
                while (!stop_.load()) {
                    request.render(request.data, 256, l.data(), r.data());
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            });
        }
        ~StuckOutput() override {
            std::unique_lock lock(stuck_->mutex);
            stuck_->released.wait_for(lock, std::chrono::seconds(10), [this] { return stuck_->free; });
            stop_.store(true);
            thread_.join();
        }
        bool Alive() const override { return true; }
        std::uint64_t Answers() const override { return static_cast<std::uint64_t>(Clock::now().time_since_epoch().count()); }

    private:
        std::shared_ptr<Stuck> stuck_;
        std::atomic<bool> stop_{false};
        std::thread thread_;
    };
    options.output = [stuck](const fluid::OutputRequest& request) {
        return Result<std::unique_ptr<fluid::Output>>::Ok(std::make_unique<StuckOutput>(request, stuck));
    };
    auto service = std::make_unique<fluid::FluidService>(options);
    double longest = 0;
    auto timed = [&longest](auto call) {
        const auto t = Clock::now();
        call();
        longest = std::max(longest, Seconds(t));
    };
    auto g = Play(*service);
    ASSERT_TRUE(g);
    UntilEnded(*service, *g, 5.0);
    timed([&] { g->Stop(); });
    for (const auto t = Clock::now(); service->OutputOpen() && Seconds(t) < 5;) {
        timed([&] { service->Housekeeping(); });  // the idle close, among them
        timed([&] { service->OutputLatency(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(service->OutputOpen()) << "the idle output was not closed";
    auto h = Play(*service);  // a new output, while the old one is stuck closing
    ASSERT_TRUE(h);
    timed([&] { service->Housekeeping(); });
    EXPECT_LT(longest, 0.1) << "a call on the window's thread waited";
    const auto exit = Clock::now();
    h.reset();
    g.reset();
    service.reset();
    EXPECT_LT(Seconds(exit), 0.5) << "Exit waited for the stuck output";
    {
        std::lock_guard lock(stuck->mutex);
        stuck->free = true;
    }
    stuck->released.notify_all();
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
        UntilEnded(service, *g, 5.0);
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
