#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/qt/deferred_media.h"

namespace quobrel::testing {
namespace {

// Without a sound module it can use the program still runs, and Play says why it is silent.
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
        DeferredMedia media(c.module, {});
        media.Start();
        for (int i = 0; i < 2; ++i) {
            const auto graph = media.CreateGraph();
            EXPECT_FALSE(graph.ok);
            EXPECT_EQ(graph.problem, Problem::kNoEngine);
            EXPECT_NE(graph.reason.find(c.says), std::string::npos) << graph.reason;
        }
    }
}

// A graph asked for before the window's first frame starts the load itself.
TEST(DeferredMedia, AGraphBeforeStartLoadsTheModule) {
    DeferredMedia media("/nonexistent/quobrel-fluid.so", {});
    EXPECT_FALSE(media.CreateGraph().ok);
    EXPECT_FALSE(media.Loading());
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
    auto [ok, why, graph, problem] = media->CreateGraph();
    ASSERT_TRUE(ok) << why;
    const Result<> rendered = graph->RenderFile(PROGRAM_DIR "/Halt.mid");
    ASSERT_TRUE(rendered) << rendered.reason;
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
