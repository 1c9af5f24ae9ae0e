#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "app/qt/deferred_media.h"
#include "tests/support/eventually.h"

namespace quobrel::testing {
namespace {

// Without a sound module it can use the program still runs, and Play says
// why it is silent: at once once the load has failed, and for a Play taken
// while it was under way, through failed at the graph's next look, the graph
// then over.
TEST(DeferredMedia, AModuleThatCannotBeUsedFailsEachGraphWithTheReason) {
    struct Case {
        const char* module;
        std::string says;
    } cases[] = {
        {"/nonexistent/quobrel-fluid.so", "cannot load the sound engine: /nonexistent/quobrel-fluid.so"},
        {"libm.so.6", "has no quobrel_media_module"},
        {WRONG_MODULE, "speaks interface 1, not " + std::to_string(kMediaInterfaceVersion)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        std::vector<std::string> told;
        MediaModuleHooks hooks;
        hooks.failed = [&told](const std::string& path, Problem problem, const std::string& why) {
            EXPECT_EQ(problem, Problem::kNoEngine);
            told.push_back(path + ": " + why);
        };
        DeferredMedia media(c.module, hooks);
        media.Start();
        auto early = media.CreateGraph();  // perhaps while it loads
        ASSERT_TRUE(Eventually([&] { return !media.Loading(); }));
        for (int i = 0; i < 2; ++i) {
            const auto graph = media.CreateGraph();
            EXPECT_FALSE(graph.ok());
            EXPECT_EQ(graph.problem(), Problem::kNoEngine);
            EXPECT_NE(graph.reason().find(c.says), std::string::npos) << graph.reason();
        }
        if (!early) continue;  // the load had failed already
        ASSERT_TRUE(early.value()->RenderFile("/x/Halt.mid"));
        ASSERT_TRUE(early.value()->Run());
        EXPECT_EQ(early.value()->CurrentPosition(), early.value()->Duration()) << "the graph is not over";
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find("/x/Halt.mid: " + std::string("cannot load")), std::string::npos) << told[0];
    }
}

// A graph asked for before the window's first frame starts the load itself.
TEST(DeferredMedia, AGraphBeforeStartLoadsTheModule) {
    DeferredMedia media("/nonexistent/quobrel-fluid.so", {});
    (void)media.CreateGraph();
    ASSERT_TRUE(Eventually([&] { return !media.Loading(); }));
    EXPECT_FALSE(media.CreateGraph());
}

// Ending while the module still loads (a slow disk) waits for nothing; the
// program then ends without its exit handlers, which would wait for the load.
TEST(DeferredMedia, EndingWhileTheModuleLoadsWaitsForNothing) {
    auto media = std::make_unique<DeferredMedia>(SLOW_MODULE, MediaModuleHooks{});
    media->Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(media->Loading());
    const auto exit = std::chrono::steady_clock::now();
    media.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - exit, std::chrono::milliseconds(500));
}

// A Play while the module loads (a slow disk) is taken at once, without
// waiting for the load; one that would wait longer than an output's open may
// take is told failed with its reason, its graph then over; and ending then
// waits for nothing either.
TEST(DeferredMedia, APlayWhileTheModuleLoadsWaitsForNothing) {
    std::atomic<int> told{0};
    MediaModuleHooks hooks;
    hooks.failed = [&told](const std::string& path, Problem problem, const std::string&) {
        EXPECT_EQ(path, PROGRAM_DIR "/Halt.mid");
        EXPECT_EQ(problem, Problem::kEngineLoading);
        ++told;
    };
    auto media = std::make_unique<DeferredMedia>(SLOW_MODULE, hooks);
    media->Start();
    auto created = media->CreateGraph();
    EXPECT_TRUE(media->Loading()) << "the Play waited for the load";
    ASSERT_TRUE(created);
    std::shared_ptr<media::IGraph> graph = created.value();
    EXPECT_TRUE(graph->RenderFile(PROGRAM_DIR "/Halt.mid"));
    EXPECT_TRUE(graph->Run());
    EXPECT_LT(graph->CurrentPosition(), graph->Duration()) << "the watch would end it at once";
    EXPECT_TRUE(media->Loading()) << "the Play waited for the load";
    // As the watch polls it.
    EXPECT_TRUE(Eventually([&] { return graph->CurrentPosition() >= graph->Duration(); }, 2.5))
        << "the Play was not given up on";
    EXPECT_EQ(told.load(), 1);
    EXPECT_TRUE(media->Loading());
    const auto exit = std::chrono::steady_clock::now();
    graph.reset();
    media.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - exit, std::chrono::milliseconds(500));
}

// The program's own module, loaded on its thread and played through: the
// melody is heard, or else it runs on silently with its reason told (there
// may be no sound server here); either way its position moves, and the
// module ends at once.
TEST(DeferredMedia, TheSoundEngineLoadsAndPlays) {
    std::atomic<int> failed{0};
    MediaModuleHooks hooks;
    hooks.failed = [&failed](const std::string&, Problem problem, const std::string&) {
        EXPECT_EQ(problem, Problem::kNoOutput);
        ++failed;
    };
    auto media = std::make_unique<DeferredMedia>(PROGRAM_DIR "/quobrel-fluid.so", hooks);
    media->Start();
    auto created = media->CreateGraph();
    ASSERT_TRUE(created) << created.reason();
    std::shared_ptr<media::IGraph> graph = created.value();
    const Result<> rendered = graph->RenderFile(PROGRAM_DIR "/Halt.mid");
    ASSERT_TRUE(rendered) << rendered.reason();
    ASSERT_TRUE(graph->Run());
    const auto t = std::chrono::steady_clock::now();
    while (graph->CurrentPosition() < 0.2 && std::chrono::steady_clock::now() - t < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(graph->CurrentPosition(), 0.2) << "the melody did not move";
    graph.reset();
    const auto exit = std::chrono::steady_clock::now();
    media.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - exit, std::chrono::milliseconds(500));
}

}  // namespace
}  // namespace quobrel::testing
