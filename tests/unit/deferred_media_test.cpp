#include <gtest/gtest.h>

#include "app/qt/deferred_media.h"

namespace quobrel::testing {
namespace {

// Without its sound module the program still runs, and Play says why it is silent.
TEST(DeferredMedia, AModuleThatCannotBeUsedFailsEachGraphWithTheReason) {
    struct Case {
        const char* module;
        const char* says;
    } cases[] = {
        {"/nonexistent/quobrel-fluid.so", "cannot load the sound engine: /nonexistent/quobrel-fluid.so"},
        {"libm.so.6", "has no quobrel_open_media_module"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        DeferredMedia media(c.module, {});
        media.Housekeeping();  // before the load: nothing to do
        media.Start();
        for (int i = 0; i < 2; ++i) {
            const auto graph = media.CreateGraph();
            EXPECT_FALSE(graph.ok);
            EXPECT_NE(graph.reason.find(c.says), std::string::npos) << graph.reason;
        }
        media.Housekeeping();
    }
}

// A graph asked for before the window's first frame starts the load itself.
TEST(DeferredMedia, AGraphBeforeStartLoadsTheModule) {
    DeferredMedia media("/nonexistent/quobrel-fluid.so", {});
    EXPECT_FALSE(media.CreateGraph().ok);
}

}  // namespace
}  // namespace quobrel::testing
