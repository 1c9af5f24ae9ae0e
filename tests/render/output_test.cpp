// The real media service over outputs that pull on threads of their own, as
// sound servers do: one that never answers, one that never returns from its
// open, one that dies or stalls while a melody plays, one stuck in its close,
// and the null output's writing over what it holds queued. The engine's
// judgments run on a clock of the test's own, moved on step by step, each
// step looked at by a pass of the engine's thread that the test asks for.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "playback/fluid/realtime.h"
#include "playback/fluid/testing.h"
#include "tests/fakes/smf.h"
#include "tests/support/eventually.h"
#include "tests/support/file_watch.h"
#include "tests/support/must.h"
#include "tests/support/null_output.h"

namespace quobrel::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using S = Smf;
using OutputResult = Result<std::unique_ptr<fluid::Output>>;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// An open, or an output's close, held in its device until the test lets it go.
struct Stuck {
    void Wait(std::chrono::seconds at_most) {
        std::unique_lock lock(mutex);
        released.wait_for(lock, at_most, [this] { return free; });
    }
    void Release() {
        {
            std::lock_guard lock(mutex);
            free = true;
        }
        released.notify_all();
    }
    std::mutex mutex;
    std::condition_variable released;
    bool free = false;
};

class Outputs : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("quobrel-output-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        // A horn note of a second and a half.
        path = (dir / "long.mid").string();
        WriteBytes(path, S(0, 480).Track({S::On(0, 63), S::Off(3 * 480, 63), S::End(0)}).Build());
    }
    void TearDown() override { fs::remove_all(dir); }

    // A service whose engine judges time by this test's clock.
    std::unique_ptr<fluid::testing::Service> Service(fluid::OutputFactory output) {
        fluid::FluidService::Options options;
        options.failed = [this](const std::string& file, Problem problem, const std::string& why) {
            std::lock_guard lock(mutex);
            failures.push_back({file, problem, why});
        };
        fluid::testing::Seams seams;
        seams.output = std::move(output);
        seams.clock = [this] { return now.load(); };
        seams.passed = [this](double at) {
            std::lock_guard lock(mutex);
            looked_at = std::max(looked_at, at);
            passed.notify_all();
        };
        auto service = std::make_unique<fluid::testing::Service>(std::move(options), std::move(seams));
        looking = service.get();
        return service;
    }

    // Plays the test's file, once the SoundFont is loaded (as before a user
    // can click), and waits for the file to be read.
    std::shared_ptr<media::IGraph> Play(fluid::testing::Service& service) {
        EXPECT_TRUE(service.AwaitLoad());
        auto created = service.CreateGraph();
        EXPECT_TRUE(created) << created.reason();
        if (!created) return nullptr;
        std::shared_ptr<media::IGraph> g = created.value();
        EXPECT_TRUE(g->RenderFile(path));
        const auto t = Clock::now();
        EXPECT_TRUE(g->Run());
        EXPECT_LT(Seconds(t), 0.1) << "Run waited for the output";
        if (!Read(*g)) {
            ADD_FAILURE() << "the file was not read";
            return nullptr;
        }
        return g;
    }

    // Pulls blocks of 441 frames until g has begun, its first block the last
    // pulled. A Play is taken at the first block the audio thread can take
    // it: a block or so later when the engine's thread holds the player then,
    // as it may just as an output has opened. True once it has begun.
    static bool Begin(NullOutputControl& control, const media::IGraph& g) {
        std::vector<float> l(441), r(441);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        do {
            if (!control.Pull(l.data(), r.data(), 441)) return false;
            if (g.CurrentPosition() > 0) return true;
        } while (Clock::now() < deadline);
        return false;
    }

    // The clock moves on by seconds, in steps; after each, the engine's
    // thread takes a look with the clock moved, as it would at a deadline.
    void Tick(double seconds, double step = 0.02) {
        for (double done = 0; done < seconds - 1e-9; done += step) {
            std::unique_lock lock(mutex);
            now = now + step;
            const double at = now;
            looking->Look();
            ASSERT_TRUE(passed.wait_for(lock, std::chrono::seconds(10), [&] { return looked_at >= at; }))
                << "the engine's thread took no look";
        }
    }
    std::size_t Failures() {
        std::lock_guard lock(mutex);
        return failures.size();
    }

    struct Failure {
        std::string file;
        Problem problem;
        std::string why;
    };
    fs::path dir;
    std::string path;
    std::atomic<double> now{1000.0};
    std::mutex mutex;
    std::condition_variable passed;
    double looked_at = 0;  // the clock as the last pass read it
    fluid::testing::Service* looking = nullptr;
    std::vector<Failure> failures;
};

// The sound server never answers: Play does not wait for it; the failure is
// told once the open has taken 1.5 s, and the melody's clock runs on silently
// to its end; the next Play tries a fresh open.
TEST_F(Outputs, AServerThatNeverAnswersFailsThePlayWithoutBlockingIt) {
    std::atomic<int> opens{0};
    auto service = Service([&opens](const fluid::OutputRequest& request) {
        ++opens;
        while (!request.cancel->load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return OutputResult::Fail(Problem::kNoOutput, "cancelled");
    });
    auto g = Play(*service);
    ASSERT_TRUE(g);
    Tick(1.4, 0.1);
    EXPECT_EQ(Failures(), 0u) << "given up on too soon";
    Tick(0.2, 0.1);
    ASSERT_EQ(Failures(), 1u);
    EXPECT_EQ(failures[0].file, path);
    EXPECT_EQ(failures[0].problem, Problem::kNoOutput);
    EXPECT_NE(failures[0].why.find("does not answer"), std::string::npos) << failures[0].why;
    const double at = g->CurrentPosition();
    Tick(0.5, 0.1);
    EXPECT_NEAR(g->CurrentPosition(), at + 0.5, 1e-3) << "the silent clock does not run on";
    Tick(1.0, 0.1);
    EXPECT_EQ(g->CurrentPosition(), g->Duration()) << "the melody did not end for the window";

    auto h = Play(*service);
    EXPECT_TRUE(Eventually([&] { return opens.load() == 2; })) << "the next Play tried no new open";
    const auto exit = Clock::now();
    h.reset();
    g.reset();
    service.reset();
    EXPECT_LT(Seconds(exit), 0.5) << "Exit waited for the open";
}

// A Play while the SoundFont still loads (a slow disk) is taken at once: one
// that has waited as long as an open may take is told failed with its reason,
// its graph then over; a later one starts once the load is done.
TEST_F(Outputs, APlayWhileTheSoundFontLoadsStartsOnceItHasOrFailsInTime) {
    auto held = std::make_shared<Stuck>();
    file_watch::During(".sf2", [held] { held->Wait(std::chrono::seconds(10)); });
    auto control = std::make_shared<NullOutputControl>(true);
    auto service = Service(NullOutputs(control));
    auto start = [&service, this] {
        std::shared_ptr<media::IGraph> g = Must(service->CreateGraph());
        EXPECT_TRUE(g->RenderFile(path));
        EXPECT_TRUE(g->Run());
        return g;
    };
    auto g = start();
    Tick(1.4, 0.1);
    EXPECT_EQ(Failures(), 0u) << "given up on too soon";
    EXPECT_LT(g->CurrentPosition(), g->Duration());
    Tick(0.2, 0.1);
    ASSERT_EQ(Failures(), 1u);
    EXPECT_EQ(failures[0].file, path);
    EXPECT_EQ(failures[0].problem, Problem::kEngineLoading);
    EXPECT_EQ(g->Duration(), 0.0) << "the graph given up on is not over";
    auto h = start();
    Tick(0.5, 0.1);
    file_watch::During("", {});
    held->Release();
    ASSERT_TRUE(Read(*h));
    std::vector<float> l(1024), r(1024);
    float peak = 0;
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(control->Pull(l.data(), r.data(), 1024)) << "no output opened";
        for (float x : l) peak = std::max(peak, std::fabs(x));
    }
    EXPECT_GT(peak, 0.01f) << "the Play taken during the load was not heard";
    EXPECT_EQ(Failures(), 1u);
}

// An open that never returns, whatever it is told (FluidSynth's own ALSA
// open cannot be cancelled): it is given up on and holds nothing else up. The
// next Play opens afresh and is heard, and the service ends at once.
TEST_F(Outputs, AnOpenThatNeverReturnsHoldsNothingUp) {
    auto stuck = std::make_shared<Stuck>();
    auto control = std::make_shared<NullOutputControl>(true);
    std::atomic<int> opens{0};
    auto service = Service([&opens, stuck, control](const fluid::OutputRequest& request) {
        if (++opens == 1) {
            stuck->Wait(std::chrono::seconds(60));
            return OutputResult::Fail(Problem::kNoOutput, "stuck");
        }
        return NullOutputs(control)(request);
    });
    auto g = Play(*service);
    ASSERT_TRUE(g);
    // The stuck open is the first: the next output's thread may not call
    // the factory before this one's has.
    ASSERT_TRUE(Eventually([&] { return opens.load() == 1; }));
    Tick(1.6, 0.1);
    ASSERT_EQ(Failures(), 1u) << "the stuck open was not given up on";
    auto h = Play(*service);
    ASSERT_TRUE(h);
    std::vector<float> l(1024), r(1024);
    float peak = 0;
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(control->Pull(l.data(), r.data(), 1024)) << "no new output opened";
        for (float x : l) peak = std::max(peak, std::fabs(x));
    }
    EXPECT_GT(peak, 0.01f) << "the next Play was not heard";
    EXPECT_EQ(opens.load(), 2);
    const auto exit = Clock::now();
    h.reset();
    g.reset();
    service.reset();
    EXPECT_LT(Seconds(exit), 0.5) << "Exit waited for the stuck open";
    stuck->Release();
}

// A sound server may take sound from an output before its open has
// returned. Ending then fades what it hears, as for an output known to be
// open, and does not cut the note off.
TEST_F(Outputs, EndingBeforeTheOpenHasReturnedFadesWhatTheOutputTakes) {
    auto stuck = std::make_shared<Stuck>();
    auto control = std::make_shared<NullOutputControl>();
    std::atomic<bool> heard{false}, cut{false};
    std::atomic<int> blocks{0};
    float tail = 0;  // how loud the last block ended (the output's thread only)
    control->tap = [&](const float* l, const float*, int frames) {
        ++blocks;
        const bool silent = std::all_of(l, l + frames, [](float x) { return x == 0.0f; });
        if (silent && tail > 0.01f) cut = true;
        tail = 0;
        for (int i = std::max(0, frames - 8); i < frames; ++i) tail = std::max(tail, std::fabs(l[i]));
        if (tail > 0.05f) heard = true;
    };
    auto service = Service([stuck, control](const fluid::OutputRequest& request) {
        auto output = NullOutputs(control, 8.0)(request);
        stuck->Wait(std::chrono::seconds(10));
        return output;
    });
    auto g = Play(*service);
    ASSERT_TRUE(g);
    ASSERT_TRUE(Eventually([&] { return heard.load(); })) << "the note was not heard";
    const auto exit = Clock::now();
    service.reset();
    EXPECT_LT(Seconds(exit), 0.5) << "Exit waited for the open";
    // What the output takes while its open still has not returned.
    const int ended_at = blocks.load();
    EXPECT_TRUE(Eventually([&] { return blocks.load() >= ended_at + 8; }));
    stuck->Release();
    ASSERT_TRUE(Eventually([&] { return control->closed.load() == 1; })) << "the output was not closed";
    EXPECT_FALSE(cut.load()) << "the note was cut off, not faded";
}

// The output dies mid-melody: the melody goes on silently from where its
// sound stopped and ends on time, and the next Play opens a new output.
TEST_F(Outputs, AnOutputThatDiesEndsItsMelodyOnTimeAndTheNextPlayOpensANewOne) {
    auto control = std::make_shared<NullOutputControl>(true);
    auto service = Service(NullOutputs(control));
    std::vector<float> l(441), r(441);
    auto g = Play(*service);
    ASSERT_TRUE(g);
    ASSERT_TRUE(Begin(*control, *g)) << "the melody did not begin";
    for (int i = 1; i < 20; ++i) ASSERT_TRUE(control->Pull(l.data(), r.data(), 441));  // 0.2 s
    const double died_at = g->CurrentPosition();
    ASSERT_NEAR(died_at, 0.2, 0.01);
    // The output may be pulled before its open has returned: the engine has
    // taken it before it dies, as a server that dies mid-melody has been.
    ASSERT_TRUE(Eventually([&] { return service->OutputOpen(); }));
    control->die.store(true);
    Tick(0.04);
    ASSERT_EQ(Failures(), 1u);
    EXPECT_EQ(failures[0].file, path);
    EXPECT_EQ(failures[0].problem, Problem::kOutputStopped);
    Tick(0.5, 0.1);
    EXPECT_NEAR(g->CurrentPosition(), died_at + 0.5, 0.05) << "the clock stopped with the output";
    Tick(1.0, 0.1);
    EXPECT_EQ(g->CurrentPosition(), g->Duration()) << "the melody did not end on time";
    EXPECT_TRUE(Eventually([&] { return control->closed.load() == 1; })) << "the dead output was kept";

    control->die.store(false);  // the server is back
    auto h = Play(*service);
    ASSERT_TRUE(h);
    ASSERT_TRUE(Begin(*control, *h)) << "the next Play was not heard";
    for (int i = 1; i < 20; ++i) ASSERT_TRUE(control->Pull(l.data(), r.data(), 441)) << "no new output";
    EXPECT_NEAR(h->CurrentPosition(), 0.2, 0.01) << "the next Play was not heard";
    EXPECT_EQ(control->opened.load(), 2);
}

// What is heard at once is written over what the output holds queued, be it
// a sound card's two blocks or a sound server's large buffer: a melody
// started after silence, and the fade of a Stop or of a melody that another
// replaces before its end, dropping the sound queued. A melody's own end
// rings out after what is queued, and what follows a melody played to its
// end (a call's next appell) is heard after its tail. Once nothing sounds
// the output closes, and the next Play opens a new one.
class QueuedOutputs : public Outputs, public ::testing::WithParamInterface<int> {};

TEST_P(QueuedOutputs, WhatIsHeardAtOnceIsWrittenOverWhatIsQueued) {
    const int queued = GetParam();
    auto control = std::make_shared<NullOutputControl>(true);
    control->queued_blocks = queued;
    auto service = Service(NullOutputs(control));
    std::vector<float> l(441), r(441);
    auto pull = [&](double seconds) {
        for (double done = 0; done < seconds - 1e-9; done += 0.01) ASSERT_TRUE(control->Pull(l.data(), r.data(), 441));
    };
    auto g = Play(*service);
    ASSERT_TRUE(g);
    pull(0.1);
    EXPECT_EQ(control->overwrites.load(), 1) << "the first block of a Play after silence";
    EXPECT_EQ(control->dropped_sound.load(), 0);
    ASSERT_TRUE(Eventually([&] { return service->OutputOpen(); }));  // the engine has taken it
    auto h = Play(*service);  // replaces a sounding melody
    ASSERT_TRUE(h);
    // Its file is seen read a moment before the engine starts it; no pull
    // comes meanwhile, so a kick is the Play's own.
    EXPECT_TRUE(Eventually([&] { return control->kicks.load() == 1; }))
        << "a Play on an open output was not asked for at once";
    pull(0.1);
    EXPECT_EQ(control->overwrites.load(), 2) << "the fade of the melody replaced";
    EXPECT_EQ(control->dropped_sound.load(), queued) << "the queued sound of the melody replaced was heard";
    pull(1.5);
    ASSERT_GE(h->CurrentPosition(), h->Duration());
    h->Stop();  // the watch's, at the end: the last note rings out after what is queued
    pull(0.1);
    EXPECT_EQ(control->overwrites.load(), 2);
    auto k = Play(*service);
    pull(0.2);
    const int kicks = control->kicks.load();
    k->Stop();  // the user's
    EXPECT_EQ(control->kicks.load(), kicks + 1) << "a Stop was not asked for at once";
    pull(0.01);
    EXPECT_EQ(control->overwrites.load(), 3) << "only the fade of the Stop, not that of the melody that rang out";
    EXPECT_EQ(control->dropped_sound.load(), 2 * queued) << "the melody stopped was heard on";
    for (int i = 0; i < 30; ++i) control->PullOrSilence(l.data(), r.data(), 441);  // until it closes
    EXPECT_TRUE(Eventually([&] { return !service->OutputOpen(); })) << "the idle output stayed open";
    EXPECT_TRUE(Eventually([&] { return control->closed.load() == 1; }));
    auto m = Play(*service);
    ASSERT_TRUE(m);
    ASSERT_TRUE(Begin(*control, *m)) << "the Play after the close was not heard";
    pull(0.09);
    EXPECT_NEAR(m->CurrentPosition(), 0.1, 0.01) << "the Play after the close was not heard";
    EXPECT_EQ(control->opened.load(), 2);
}

INSTANTIATE_TEST_SUITE_P(Blocks, QueuedOutputs, ::testing::Values(2, 8),
                         [](const auto& info) { return std::to_string(info.param); });

// A device that stalls for 5 s while its server answers (suspended, or
// switched) is waited for, the melody's clock standing still with its sound,
// and the melody goes on from there; 5 s in which the program itself was not
// running count for nothing; a server that stops answering is still given up
// on after 3 s.
TEST_F(Outputs, AStalledDeviceIsWaitedForAndAHungServerIsNot) {
    auto control = std::make_shared<NullOutputControl>(true);
    auto service = Service(NullOutputs(control));
    std::vector<float> l(1024), r(1024);
    auto pull = [&](double seconds) {
        for (double done = 0; done < seconds; done += 1024 / service->SampleRate()) {
            ASSERT_TRUE(control->Pull(l.data(), r.data(), 1024));
            Tick(1024 / service->SampleRate(), 1024 / service->SampleRate());
        }
    };

    auto g = Play(*service);
    ASSERT_TRUE(g);
    // Taken by the engine before its clock moves: pulled before its open has
    // returned, it would be an open given up on, not a device that stalls.
    ASSERT_TRUE(Eventually([&] { return service->OutputOpen(); }));
    pull(0.5);
    const double at = g->CurrentPosition();
    ASSERT_GT(at, 0.4);
    Tick(5.0, 0.1);  // the device stalls
    EXPECT_EQ(g->CurrentPosition(), at) << "the clock ran on without the sound";
    control->hang.store(true);
    Tick(5.0, 5.0);  // the program stopped, and continued
    control->hang.store(false);
    EXPECT_EQ(Failures(), 0u) << failures.front().why;
    EXPECT_TRUE(service->OutputOpen());
    pull(1.2);  // the device is back
    EXPECT_GE(g->CurrentPosition(), g->Duration()) << "the melody did not go on";
    EXPECT_EQ(Failures(), 0u);
    EXPECT_EQ(control->opened.load(), 1);

    auto h = Play(*service);
    ASSERT_TRUE(h);
    pull(0.2);
    const double hung_at = h->CurrentPosition();
    control->hang.store(true);
    const double since = now;
    while (Failures() == 0 && now - since < 5) Tick(0.1, 0.1);
    ASSERT_EQ(Failures(), 1u);
    EXPECT_NEAR(now - since, 3.0, 0.11) << "given up on after";
    EXPECT_EQ(failures[0].problem, Problem::kOutputStopped);
    EXPECT_EQ(failures[0].why, "the sound output stopped");
    Tick(0.5, 0.1);
    EXPECT_NEAR(h->CurrentPosition(), hung_at + 0.5, 0.11) << "the silent clock runs on from where the sound stopped";
    Tick(1.5, 0.1);
    EXPECT_GE(h->CurrentPosition(), h->Duration()) << "the melody did not end without its sound";
    control->hang.store(false);
}

// An output whose device is stuck: its close never returns. Nothing on the
// window's thread waits for it, Exit included.
TEST_F(Outputs, NoCallWaitsForAStuckOutput) {
    auto stuck = std::make_shared<Stuck>();
    class StuckOutput final : public fluid::Output {
    public:
        StuckOutput(const fluid::OutputRequest& request, std::shared_ptr<Stuck> stuck) : stuck_(std::move(stuck)) {
            thread_ = std::thread([this, request] {
                std::vector<float> l(256), r(256);
                while (!stop_.load()) {
                    request.render(request.data, 256, l.data(), r.data(), nullptr);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
        }
        ~StuckOutput() override {
            stuck_->Wait(std::chrono::seconds(10));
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
    auto service = Service([stuck](const fluid::OutputRequest& request) {
        return OutputResult::Ok(std::make_unique<StuckOutput>(request, stuck));
    });
    double longest = 0;
    auto timed = [&longest](auto call) {
        const auto t = Clock::now();
        call();
        longest = std::max(longest, Seconds(t));
    };
    auto g = Play(*service);
    ASSERT_TRUE(g);
    ASSERT_TRUE(Eventually([&] { return g->CurrentPosition() >= g->Duration(); })) << "the melody did not play";
    timed([&] { g->Stop(); });
    ASSERT_TRUE(Eventually([&] {
        timed([&] { service->OutputLatency(); });
        return !service->OutputOpen();
    })) << "the idle output was not closed";
    std::shared_ptr<media::IGraph> h;
    timed([&] { h = Play(*service); });  // a new output, while the old one is stuck closing
    ASSERT_TRUE(h);
    EXPECT_LT(longest, 0.1) << "a call on the window's thread waited";
    const auto exit = Clock::now();
    h.reset();
    g.reset();
    service.reset();
    EXPECT_LT(Seconds(exit), 0.5) << "Exit waited for the stuck output";
    stuck->Release();
}

// The file output, as fast as it can: a WAV file of 32-bit float stereo with
// the whole melody in it, sound included.
TEST_F(Outputs, TheFileOutputWritesWhatItPulls) {
    const std::string wav = (dir / "out.wav").string();
    auto control = std::make_shared<NullOutputControl>();
    double duration = 0;
    {
        fluid::testing::Seams seams;
        seams.output = FileOutputs(wav, control);
        fluid::testing::Service service({}, seams);
        auto g = Play(service);
        ASSERT_TRUE(g);
        ASSERT_TRUE(Eventually([&] { return g->CurrentPosition() >= g->Duration(); }));
        duration = g->Duration();
    }
    ASSERT_TRUE(Eventually([&] { return control->closed.load() == 1; })) << "the file was not closed";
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

namespace quobrel::testing {
namespace {

// The thread that renders gets real-time scheduling where the process's
// limits allow it, and keeps its normal priority, saying nothing, where they
// do not (here a priority past any limit). The machine's RealtimeKit is not asked.
TEST(Realtime, GrantedWhereTheLimitsAllowAndQuietlyRefusedWhereNot) {
    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    std::thread renders([&] {
        tid = gettid();
        while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_TRUE(Eventually([&] { return tid.load() != 0; }));
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_RTPRIO, &limit), 0);
    const bool allowed = geteuid() == 0 || limit.rlim_cur >= rlim_t(fluid::kAudioPriority);
    ::testing::internal::CaptureStderr();
    const bool refused = fluid::MakeRealtime(tid, 1000, false);
    const bool granted = fluid::MakeRealtime(tid, fluid::kAudioPriority, false);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(refused);
    EXPECT_EQ(granted, allowed);
    EXPECT_EQ(sched_getscheduler(tid) == (SCHED_FIFO | SCHED_RESET_ON_FORK), granted);
    done = true;
    renders.join();
}

}  // namespace
}  // namespace quobrel::testing
