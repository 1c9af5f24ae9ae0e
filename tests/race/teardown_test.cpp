// The real engine against an output that pulls on its own thread, ended at
// random moments, hundreds of times: by Exit, by the close box, or by the
// process ending, during a melody, inside an appell sequence's wait, and
// after Play was pressed again inside that wait. Each time the ending is
// prompt, no graph is left, the output closes only after the fade, and it has
// closed by the time the service is gone: nothing of it runs after that (the
// tap below reads and writes this test's stack). An ending while the SoundFont
// still loads leaves the engine to end by itself: it does, soon after.
// Run under ThreadSanitizer (and AddressSanitizer) by scripts/test.sh.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>

#include "playback/fluid/engine.h"
#include "playback/fluid/testing.h"
#include "tests/fakes/fake_toolkit.h"
#include "tests/support/null_output.h"

namespace quobrel::testing {
namespace {

using Clock = std::chrono::steady_clock;
// Times a sound card's pace, for the output and the window's clock alike.
constexpr double kSpeed = 48.0;

// 200 endings in all, in shards that ctest runs side by side.
constexpr int kShards = 8;
int Runs() {
    const char* runs = std::getenv("QUOBREL_RACE_RUNS");
    return runs ? std::atoi(runs) : 200 / kShards;
}

enum class Ending { Exit, Close, ProcessEnd };

class Teardown : public ::testing::TestWithParam<int> {};

TEST_P(Teardown, EndingAtRandomMomentsIsPromptAndSilent) {
    std::mt19937 rng(20261218 + GetParam());
    double worst_teardown = 0;
    int endings[3] = {};
    for (int run = 0; run < Runs(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const int rows[] = {2, 7, 8, 9, 10};  // Halt, the three appell sequences, Paradmarsch
        const int row = rows[rng() % 5];
        const auto ending = static_cast<Ending>(rng() % 3);
        const bool again = rng() % 3 == 0;
        const double end_at = std::uniform_real_distribution<double>(0.05, 8.0)(rng);
        ++endings[static_cast<int>(ending)];

        std::atomic<float> last_peak{0};  // of the last block the output pulled
        auto output = std::make_shared<NullOutputControl>();
        output->tap = [&last_peak](const float* l, const float* r, int frames) {
            float peak = 0;
            for (int i = 0; i < frames; ++i) peak = std::max({peak, std::fabs(l[i]), std::fabs(r[i])});
            last_peak.store(peak, std::memory_order_relaxed);
        };
        fluid::testing::Seams seams;
        seams.output = NullOutputs(output, kSpeed);
        auto media = std::make_unique<fluid::testing::Service>(fluid::FluidService::Options{}, seams);

        FakeClock clock;
        FakeToolkit toolkit(clock, PROGRAM_DIR);
        auto hornet = std::make_unique<Hornet>(toolkit, *media);
        toolkit.Attach(*hornet);
        toolkit.keep_log = false;
        // The window's clock runs at the output's pace.
        toolkit.on_advance = [](double dt) { std::this_thread::sleep_for(std::chrono::duration<double>(dt / kSpeed)); };
        toolkit.Load();
        toolkit.Select(0.01, row);
        toolkit.Play(0.02);
        if (again) toolkit.Play(std::uniform_real_distribution<double>(0.03, end_at)(rng));
        if (ending == Ending::Exit) toolkit.Exit(end_at);
        if (ending == Ending::Close) toolkit.Close(end_at);
        ::testing::internal::CaptureStderr();
        toolkit.Run(end_at + 0.001);
        ::testing::internal::GetCapturedStderr();
        if (ending != Ending::ProcessEnd) {
            ASSERT_TRUE(toolkit.ended);
        }

        // As main() ends: the window object, then the media service.
        const auto t0 = Clock::now();
        hornet.reset();
        EXPECT_EQ(media->LiveGraphs(), 0);
        const auto gone = media->Gone();
        media.reset();
        const double took = std::chrono::duration<double>(Clock::now() - t0).count();
        worst_teardown = std::max(worst_teardown, took);
        ASSERT_LT(took, 1.0) << "the ending hung";
        ASSERT_EQ(output->closed.load(), output->opened.load()) << "an output outlived the service";
        ASSERT_EQ(last_peak.load(), 0.0f) << "the output closed before the sound had faded";
        // An engine still loading its SoundFont is left to end by itself: it does.
        ASSERT_TRUE(gone(10.0)) << "the engine left to end by itself did not end";
    }
    std::printf("runs %d (Exit %d, close %d, process end %d); longest teardown %.3f s\n", Runs(), endings[0],
                endings[1], endings[2], worst_teardown);
}

INSTANTIATE_TEST_SUITE_P(Shard, Teardown, ::testing::Range(0, kShards));

}  // namespace
}  // namespace quobrel::testing

namespace quobrel::testing {
namespace {

// No failure is reported once Quit has returned, whenever Quit comes: an
// output whose open fails when the test lets it, and Quit at moments from
// then on, the last while the engine's thread is reporting the failure (the
// report waits a while for Quit to return: nothing of it may still run then).
TEST(Quit, NothingIsReportedOnceItHasReturned) {
    constexpr int kWhileReporting = -1;
    const int moments_us[] = {0, 20, 50, 100, 200, kWhileReporting};
    for (const int moment : moments_us) {
        int late = 0, reported = 0;
        for (int run = 0; run < 10; ++run) {
            std::atomic<bool> returned{false}, fail{false}, reporting{false};
            std::atomic<int> late_here{0}, reported_here{0};
            fluid::FluidService::Options options;
            options.failed = [&](const std::string&, Problem, const std::string&) {
                reporting.store(true);
                if (moment == kWhileReporting) {
                    const auto until = Clock::now() + std::chrono::milliseconds(200);
                    while (!returned.load() && Clock::now() < until) std::this_thread::yield();
                }
                if (returned.load()) ++late_here;
                ++reported_here;
            };
            fluid::EngineSetup setup;
            setup.options = options;
            setup.open = [&fail](const fluid::OutputRequest&) {
                while (!fail.load()) std::this_thread::yield();
                return Result<std::unique_ptr<fluid::Output>>::Fail(Problem::kNoOutput, "no sound server");
            };
            auto engine = std::make_shared<fluid::Engine>(setup);
            std::thread thread([engine] { engine->Run(); });
            ASSERT_TRUE(engine->loaded().get());
            auto cue = engine->Prepare(PROGRAM_DIR "/Halt.mid");
            while (cue->state.load() == fluid::Cue::State::kReading) std::this_thread::yield();
            engine->Play(cue);
            const auto failed_at = Clock::now();
            fail.store(true);
            if (moment == kWhileReporting)
                while (!reporting.load() && Clock::now() < failed_at + std::chrono::seconds(2)) std::this_thread::yield();
            else
                std::this_thread::sleep_until(failed_at + std::chrono::microseconds(moment));
            engine->Quit();
            returned.store(true);
            thread.join();
            late += late_here.load();
            reported += reported_here.load();
        }
        SCOPED_TRACE(moment == kWhileReporting ? "while the failure is reported" : std::to_string(moment) + " us after the open failed");
        EXPECT_EQ(late, 0) << "of " << reported << " failures reported";
        if (moment == kWhileReporting) {
            EXPECT_GT(reported, 0);
        }
    }
}

}  // namespace
}  // namespace quobrel::testing
