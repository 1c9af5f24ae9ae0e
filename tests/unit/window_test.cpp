#include <gtest/gtest.h>

#include "tests/fakes/fake_media.h"
#include "tests/fakes/fake_toolkit.h"

namespace quobrel::testing {
namespace {

class Window : public ::testing::Test {
protected:
    Window() : toolkit(clock), media(clock, [this](double when) { toolkit.Notice(when); }), hornet(toolkit, media) {
        toolkit.Attach(hornet);
        toolkit.Load();
        for (int n = 1; n <= 22; ++n) media.files[hornet.SignalFiles(n)] = 3.5;
    }

    FakeClock clock;
    FakeToolkit toolkit;
    FakeMedia media;
    Hornet hornet;
};

TEST_F(Window, SelectionSetsNumberFileAndCardAndTheNextReplacesIt) {
    toolkit.Select(0.1, 0);
    toolkit.Run(0.2);
    EXPECT_EQ(hornet.SelectedNo, 1);
    EXPECT_EQ(hornet.CurrentFile, "/opt/Signaler/Marsch_framåt.mid");
    EXPECT_EQ(toolkit.displayed, 1);

    toolkit.Select(0.3, 21);
    toolkit.Run(0.4);
    EXPECT_EQ(hornet.SelectedNo, 22);
    EXPECT_EQ(hornet.CurrentFile, "/opt/Signaler/Musikkårens_Igenkänningssignal.mid");
    EXPECT_EQ(toolkit.displayed, 22);
    EXPECT_EQ(media.created, 0);  // a selection neither starts nor stops playback
}

TEST_F(Window, SelectionEventWithoutSelectedRowChangesNothing) {
    toolkit.Select(0.1, 4);
    toolkit.Select(0.2, -1);
    toolkit.Run(0.3);
    EXPECT_EQ(hornet.SelectedNo, 5);
    EXPECT_EQ(hornet.CurrentFile, "/opt/Signaler/Eld_upphör.mid");
    EXPECT_EQ(toolkit.displayed, 5);
}

struct Ending {
    const char* name;
    void (FakeToolkit::*end)(double);
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

class EndingTheProgram : public Window, public ::testing::WithParamInterface<Ending> {};

TEST_P(EndingTheProgram, ReleasesTheGraphThenNothingRuns) {
    toolkit.Select(0.1, 2);
    toolkit.Play(0.2);
    (toolkit.*GetParam().end)(1.0);
    toolkit.Select(1.5, 5);  // queued after the end: never delivered
    toolkit.Play(1.6);
    toolkit.Run(10.0);

    EXPECT_TRUE(toolkit.ended);
    EXPECT_EQ(toolkit.unloads, 1);
    EXPECT_EQ(media.live, 0);
    EXPECT_EQ(hornet.MediaControl, nullptr);
    EXPECT_EQ(hornet.MediaPosition, nullptr);
    EXPECT_FALSE(toolkit.timer);
    ASSERT_FALSE(toolkit.log.empty());
    EXPECT_EQ(toolkit.log.back(), "Form_Unload");
    EXPECT_EQ(hornet.SelectedNo, 3);
}

INSTANTIATE_TEST_SUITE_P(Both, EndingTheProgram,
                         ::testing::Values(Ending{"Exit", &FakeToolkit::Exit}, Ending{"Close", &FakeToolkit::Close}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quobrel::testing
