// The real media service over outputs that misbehave as sound servers do:
// one that never answers, and one that dies while a melody plays.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "playback/fluid/fluid_service.h"
#include "tests/fakes/smf.h"
#include "tests/fakes/test_outputs.h"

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
        std::string why;
        auto g = service.CreateGraph(why);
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
    options.output = [](fluid::RenderFunction, void*, const std::atomic<bool>& cancel, std::string& why) {
        while (!cancel.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        why = "cancelled";
        return std::unique_ptr<fluid::Output>();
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
    std::atomic<int> opened{0};
    std::atomic<PacedOutput*> latest{nullptr};
    options.output = [&](fluid::RenderFunction render, void* data, const std::atomic<bool>&, std::string&) {
        auto out = std::make_unique<PacedOutput>(render, data);
        latest.store(out.get());
        ++opened;
        return std::unique_ptr<fluid::Output>(std::move(out));
    };
    fluid::FluidService service(options);
    auto g = Play(service);
    ASSERT_TRUE(g);
    const auto started = Clock::now();
    while (g->CurrentPosition() < 0.2 && Seconds(started) < 5) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(g->CurrentPosition(), 0.2);
    latest.load()->die.store(true);
    const double died_at = g->CurrentPosition();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_GT(g->CurrentPosition(), died_at + 0.2) << "the clock stopped with the output";
    UntilEnded(*g, 5.0);
    EXPECT_NEAR(Seconds(started), g->Duration(), 0.3) << "the melody did not end on time";
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].first, path);

    auto h = Play(service);
    ASSERT_TRUE(h);
    for (auto t = Clock::now(); h->CurrentPosition() < 0.1 && Seconds(t) < 5;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(h->CurrentPosition(), 0.1) << "the next Play was not heard";
    EXPECT_EQ(opened.load(), 2);
}

}  // namespace
}  // namespace quobrel::testing
