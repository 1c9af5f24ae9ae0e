#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "app/play_problem.h"
#include "tests/fakes/fake_media.h"
#include "tests/fakes/fake_toolkit.h"

namespace quobrel::testing {
namespace {

constexpr int kHalt = 2, kEnAppell = 6, kTvaAppeller = 7, kTreAppeller = 8, kFyraAppeller = 9, kLarm = 12;
constexpr double kAppell = 3.0, kHaltLength = 2.0, kOther = 3.5;

// A world of virtual time: the fake toolkit, a fake service whose graphs post
// their end, and the window object.
struct World {
    World() : toolkit(clock), media(clock, [this](double when) { toolkit.Notice(when); }), hornet(toolkit, media) {
        toolkit.Attach(hornet);
        toolkit.Load();
        for (int n = 1; n <= 22; ++n) media.files[hornet.SignalFiles(n)] = kOther;
        media.files[File(kEnAppell)] = kAppell;
        media.files[File(kHalt)] = kHaltLength;
    }
    std::string File(int row) { return hornet.SignalFiles(row + 1); }
    std::vector<std::string> StartedFiles() const {
        std::vector<std::string> out;
        for (const auto& s : media.starts) out.push_back(s.file);
        return out;
    }
    std::vector<double> StartTimes() const {
        std::vector<double> out;
        for (const auto& s : media.starts) out.push_back(s.at);
        return out;
    }

    FakeClock clock;
    FakeToolkit toolkit;
    FakeMedia media;
    Hornet hornet;
};

struct Scenario {
    const char* name;
    std::function<void(World&)> script;  // schedules events and runs the world
    std::function<void(World&)> check;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class PlaybackScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(PlaybackScenario, Behaves) {
    World w;
    GetParam().script(w);
    GetParam().check(w);
    // At most one graph ever sounds, and none outlives its release.
    EXPECT_LE(w.media.Sounding(), 1);
    EXPECT_LE(w.media.live, 1);
}

// Times in a list compared with a tolerance of one watch tick.
void ExpectTimes(const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << "start " << i;
}

const Scenario kScenarios[] = {
    {"MelodyEndsAtTheFirstTickPastItsEnd",
     [](World& w) {
         w.toolkit.Select(0.0, kLarm);
         w.toolkit.Play(0.01);
         w.toolkit.Run(3.50);
         EXPECT_TRUE(w.hornet.Playing);  // the tick at 3.49 finds 3.48 played
         w.toolkit.Run(10.0);
     },
     [](World& w) {
         EXPECT_FALSE(w.hornet.Playing);
         EXPECT_FALSE(w.toolkit.timer);
         ASSERT_NE(w.hornet.MediaPosition, nullptr);  // the ended graph stays, stopped at its end
         EXPECT_DOUBLE_EQ(w.hornet.MediaPosition->CurrentPosition(), kOther);
         EXPECT_EQ(w.media.Sounding(), 0);
         // Ticks ran from 0.03 to the first at or past 3.51, and none after.
         int ticks = 0;
         for (const std::string& e : w.toolkit.log) ticks += e == "playTimer_Timer";
         EXPECT_EQ(ticks, 175);
     }},
    {"StopSilencesAndTheWatchTicksOn",
     [](World& w) {
         w.toolkit.Select(0.0, kLarm);
         w.toolkit.Play(0.0);
         w.toolkit.Stop(1.0);
         w.toolkit.Run(6.0);
     },
     [](World& w) {
         EXPECT_EQ(w.media.Sounding(), 0);
         EXPECT_TRUE(w.hornet.Playing);
         EXPECT_TRUE(w.toolkit.timer);
         EXPECT_DOUBLE_EQ(w.hornet.MediaPosition->CurrentPosition(), 1.0);
     }},
    {"StopBeforeAnyPlayDoesNothing",
     [](World& w) {
         w.toolkit.Stop(0.5);
         w.toolkit.Run(1.0);
     },
     [](World& w) {
         EXPECT_EQ(w.media.created, 0);
         EXPECT_FALSE(w.toolkit.timer);
     }},
    {"PlayBeforeAnySelectionFailsQuietly",
     [](World& w) {
         w.toolkit.Play(0.5);
         w.toolkit.Run(1.0);
     },
     [](World& w) {
         EXPECT_EQ(w.media.created, 1);
         EXPECT_TRUE(w.media.starts.empty());
         EXPECT_EQ(w.media.live, 0);
         EXPECT_FALSE(w.hornet.Playing);
         EXPECT_FALSE(w.toolkit.timer);
     }},
    {"AMissingFileSilencesWhatPlays",
     [](World& w) {
         w.media.files.erase(w.File(3));
         w.toolkit.Select(0.0, kLarm);
         w.toolkit.Play(0.0);
         w.toolkit.Select(1.0, 3);
         w.toolkit.Play(1.1);
         w.toolkit.Run(8.0);
     },
     [](World& w) {
         EXPECT_EQ(w.media.live, 0);
         EXPECT_EQ(w.media.starts.size(), 1u);
         EXPECT_TRUE(w.hornet.Playing);  // kept from the earlier start; the watch finds no graph
         EXPECT_TRUE(w.toolkit.timer);
     }},
    {"NoSoundOutputFailsQuietly",
     [](World& w) {
         w.media.fail_create = true;
         w.toolkit.Select(0.0, kLarm);
         w.toolkit.Play(0.1);
         w.toolkit.Run(1.0);
     },
     [](World& w) {
         EXPECT_EQ(w.media.live, 0);
         EXPECT_FALSE(w.hornet.Playing);
     }},
    {"ASecondStartReplacesTheFirst",
     [](World& w) {
         w.toolkit.Select(0.0, kLarm);
         w.toolkit.Play(0.0);
         w.toolkit.Select(1.0, 0);
         w.toolkit.Play(1.0);
         w.toolkit.Run(3.0);
         EXPECT_TRUE(w.hornet.Playing);  // the watch follows the second: 2 of its 3.5 s
         w.toolkit.Run(10.0);
     },
     [](World& w) {
         EXPECT_EQ(w.StartedFiles(), (std::vector<std::string>{w.File(kLarm), w.File(0)}));
         EXPECT_FALSE(w.hornet.Playing);
         EXPECT_EQ(w.hornet.MediaPosition->CurrentPosition(), kOther);
     }},
    {"SelectingWhilePlayingChangesTheCardNotTheSound",
     [](World& w) {
         w.toolkit.Select(0.0, kLarm);
         w.toolkit.Play(0.0);
         w.toolkit.Select(1.0, 5);
         w.toolkit.Run(2.0);
     },
     [](World& w) {
         EXPECT_EQ(w.toolkit.displayed, 6);
         EXPECT_EQ(w.media.Sounding(), 1);
         EXPECT_EQ(w.StartedFiles(), (std::vector<std::string>{w.File(kLarm)}));
     }},
    {"EnAppellPlaysOnceAndReturnsAtOnce",
     [](World& w) {
         w.toolkit.Select(0.0, kEnAppell);
         w.toolkit.Play(1.0);
         w.toolkit.Run(20.0);
     },
     [](World& w) { ExpectTimes(w.StartTimes(), {1.0}); }},
    {"TvaAppellerPlaysTwiceBackToBack",
     [](World& w) {
         w.toolkit.Select(0.0, kTvaAppeller);
         w.toolkit.Play(1.0);
         w.toolkit.Run(20.0);
     },
     [](World& w) {
         ExpectTimes(w.StartTimes(), {1.0, 4.0});
         EXPECT_FALSE(w.hornet.Playing);
     }},
    {"TreAppellerPlaysThreeTimesBackToBack",
     [](World& w) {
         w.toolkit.Select(0.0, kTreAppeller);
         w.toolkit.Play(1.0);
         w.toolkit.Run(20.0);
     },
     [](World& w) {
         ExpectTimes(w.StartTimes(), {1.0, 4.0, 7.0});
         EXPECT_EQ(w.StartedFiles(), std::vector<std::string>(3, w.File(kEnAppell)));
         EXPECT_FALSE(w.hornet.Playing);
         EXPECT_FALSE(w.toolkit.timer);
     }},
    {"FyraAppellerPlaysTheFileSelectedMeanwhile",
     [](World& w) {
         w.toolkit.Select(0.0, kFyraAppeller);
         w.toolkit.Play(1.0);
         w.toolkit.Select(2.0, kHalt);
         w.toolkit.Run(30.0);
     },
     [](World& w) {
         EXPECT_EQ(w.StartedFiles(), (std::vector<std::string>{w.File(kEnAppell), w.File(kHalt), w.File(kHalt),
                                                               w.File(kHalt)}));
         ExpectTimes(w.StartTimes(), {1.0, 4.0, 6.0, 8.0});
     }},
    {"APlayInsideTheSequenceIsWaitedFor",
     [](World& w) {
         w.toolkit.Select(0.0, kTreAppeller);
         w.toolkit.Play(1.0);
         w.toolkit.Select(2.0, kLarm);
         w.toolkit.Play(2.5);  // replaces the first appell at once
         w.toolkit.Run(30.0);
     },
     [](World& w) {
         EXPECT_EQ(w.StartedFiles(), (std::vector<std::string>{w.File(kEnAppell), w.File(kLarm), w.File(kLarm),
                                                               w.File(kLarm)}));
         ExpectTimes(w.StartTimes(), {1.0, 2.5, 6.0, 9.5});
     }},
    {"StopAndACallPressedInOneBatchPlayOnlyThatCall",
     [](World& w) {
         w.toolkit.Select(0.0, kFyraAppeller);
         w.toolkit.Play(1.0);
         w.toolkit.Stop(2.0);
         w.toolkit.Play(2.0);  // handled by the same pass of the wait as the Stop
         w.toolkit.Run(30.0);
     },
     [](World& w) { ExpectTimes(w.StartTimes(), {1.0, 2.0, 5.0, 8.0, 11.0}); }},
    {"AFailedRepetitionEndsTheSequence",
     [](World& w) {
         w.media.files.erase(w.File(kLarm));
         w.toolkit.Select(0.0, kFyraAppeller);
         w.toolkit.Play(1.0);
         w.toolkit.Select(2.0, kLarm);
         w.toolkit.Run(30.0);
     },
     [](World& w) {
         EXPECT_EQ(w.media.starts.size(), 1u);
         EXPECT_EQ(w.media.created, 2);
         EXPECT_EQ(w.media.live, 0);
     }},
    {"AFailedInnerPlayEndsTheSequence",
     [](World& w) {
         w.media.files.erase(w.File(kLarm));
         w.toolkit.Select(0.0, kTreAppeller);
         w.toolkit.Play(1.0);
         w.toolkit.Select(2.0, kLarm);
         w.toolkit.Play(2.1);
         w.toolkit.Run(30.0);
     },
     [](World& w) {
         EXPECT_EQ(w.media.starts.size(), 1u);
         EXPECT_EQ(w.media.live, 0);
     }},
    {"ExitInsideTheSequenceEndsEverything",
     [](World& w) {
         w.toolkit.Select(0.0, kFyraAppeller);
         w.toolkit.Play(1.0);
         w.toolkit.Exit(5.0);
         w.toolkit.Run(30.0);
     },
     [](World& w) {
         EXPECT_TRUE(w.toolkit.ended);
         EXPECT_EQ(w.media.starts.size(), 2u);
         EXPECT_EQ(w.media.live, 0);
         EXPECT_EQ(w.toolkit.log.back(), "Form_Unload");
     }},
    {"ClosingDuringAMelodyEndsItsSound",
     [](World& w) {
         w.toolkit.Select(0.0, kLarm);
         w.toolkit.Play(0.0);
         w.toolkit.Close(1.0);
         w.toolkit.Run(10.0);
     },
     [](World& w) {
         EXPECT_TRUE(w.toolkit.ended);
         EXPECT_EQ(w.media.live, 0);
         EXPECT_EQ(w.toolkit.log.back(), "Form_Unload");
     }},
};

// Each playing is named for the sound server by the signal chosen when it
// starts: a mixer shows "Fyra appeller", not the file they share.
TEST(Playing, IsNamedByTheSignalChosen) {
    World w;
    w.toolkit.Select(0.0, kFyraAppeller);
    w.toolkit.Play(0.1);
    w.toolkit.Select(4.0, kHalt);  // during the second appell: the rest play Halt's file
    w.toolkit.Run(30.0);
    std::vector<std::string> titles;
    for (const auto& s : w.media.starts) titles.push_back(s.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Fyra appeller", "Fyra appeller", "Halt", "Halt"}));
}

TEST(FailedStart, WritesOneLineNamingTheFileAndTheReason) {
    World w;
    w.media.files.erase(w.File(kHalt));
    w.toolkit.Select(0.0, kHalt);
    w.toolkit.Play(0.1);
    ::testing::internal::CaptureStderr();
    w.toolkit.Run(1.0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "quobrel: cannot play \"/opt/Signaler/Halt.mid\": no such file (looked for in /usr/local/share/quobrel, "
              "/usr/share/quobrel, /opt/Signaler)\n");
}

// The window says why Play is not heard, naming the signal, until another
// signal is selected or a start succeeds; standard error has one line per
// failed start, and nothing for Play with nothing selected.
TEST(FailedStart, TellsTheWindowForAsLongAsItLasts) {
    const std::string halt_missing = "Kan inte spela ”Halt”: filen /opt/Signaler/Halt.mid finns inte.";
    const std::string no_output = "Kan inte spela ”Halt”: ingen ljudutgång kan öppnas (kontrollera att PipeWire "
                                  "eller PulseAudio är igång).";
    const struct {
        const char* name;
        std::function<void(World&)> cause;  // before the first Play at 0.1, selection at 0.0
        int row;                            // -1: nothing selected
        std::function<void(World&)> cure;   // before the second Play at 0.5
        std::string shown;
        const char* err;
    } cases[] = {
        {"missing file", [](World& w) { w.media.files.erase(w.File(kHalt)); }, kHalt,
         [](World& w) { w.toolkit.Select(0.4, kLarm); }, halt_missing,
         "quobrel: cannot play \"/opt/Signaler/Halt.mid\": no such file (looked for in /usr/local/share/quobrel, "
              "/usr/share/quobrel, /opt/Signaler)\n"},
        {"no sound output", [](World& w) { w.media.fail_create = true; }, kHalt,
         [](World& w) { w.media.fail_create = false; }, no_output,
         "quobrel: cannot play \"/opt/Signaler/Halt.mid\": no sound output\n"},
        {"nothing selected", [](World&) {}, -1, [](World& w) { w.toolkit.Select(0.4, kHalt); }, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        c.cause(w);
        if (c.row >= 0) w.toolkit.Select(0.0, c.row);
        w.toolkit.Play(0.1);
        ::testing::internal::CaptureStderr();
        w.toolkit.Run(0.3);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(w.toolkit.play_problem, c.shown);
        // Still so at a second failed start, gone once a start succeeds.
        ::testing::internal::CaptureStderr();
        w.toolkit.Play(0.35);
        w.toolkit.Run(0.38);
        (void)::testing::internal::GetCapturedStderr();
        EXPECT_EQ(w.toolkit.play_problem, c.shown);
        c.cure(w);
        w.toolkit.Play(0.5);
        w.toolkit.Run(0.6);
        EXPECT_EQ(w.media.starts.size(), 1u);
        EXPECT_EQ(w.toolkit.play_problem, "");
    }
}

// What the window says of Play over a sequence of selections, starts and
// failures: a failure of the signal selected is said; another selection
// clears it, selecting the same row again does not; a start that succeeds
// clears it; a failure told later by the media service names the signal
// that was started, whatever is selected now.
TEST(FailedStart, TheMessageBelongsToTheSignalSelected) {
    const std::string halt = "Kan inte spela ”Halt”: filen /opt/Signaler/Halt.mid finns inte.";
    const std::string eld_stopped = "Kan inte spela ”Eld”: ljudutgången slutade svara medan melodin spelades.";
    constexpr int kEld = 3;
    const struct {
        const char* name;
        std::vector<std::function<void(World&, double)>> steps;  // each at its own moment
        std::vector<std::string> shown;                          // after each step
    } cases[] = {
        {"another signal clears it",
         {[](World& w, double t) { w.toolkit.Select(t, kHalt); }, [](World& w, double t) { w.toolkit.Play(t); },
          [](World& w, double t) { w.toolkit.Select(t, kEld); }},
         {"", halt, ""}},
        {"the same signal again keeps it",
         {[](World& w, double t) { w.toolkit.Select(t, kHalt); }, [](World& w, double t) { w.toolkit.Play(t); },
          [](World& w, double t) { w.toolkit.Select(t, kHalt); }},
         {"", halt, halt}},
        {"a later start of the other sets nothing",
         {[](World& w, double t) { w.toolkit.Select(t, kHalt); }, [](World& w, double t) { w.toolkit.Play(t); },
          [](World& w, double t) { w.toolkit.Select(t, kEld); }, [](World& w, double t) { w.toolkit.Play(t); }},
         {"", halt, "", ""}},
        {"back to the failing one, and Play again",
         {[](World& w, double t) { w.toolkit.Select(t, kHalt); }, [](World& w, double t) { w.toolkit.Play(t); },
          [](World& w, double t) { w.toolkit.Select(t, kEld); }, [](World& w, double t) { w.toolkit.Select(t, kHalt); },
          [](World& w, double t) { w.toolkit.Play(t); }},
         {"", halt, "", "", halt}},
        {"told later, after another selection",
         {[](World& w, double t) { w.toolkit.Select(t, kEld); }, [](World& w, double t) { w.toolkit.Play(t); },
          [](World& w, double t) { w.toolkit.Select(t, kLarm); },
          [](World& w, double t) {
              w.toolkit.At(t, "failed", [&w](Hornet& h) {
                  h.PlaybackFailed(w.File(kEld), Problem::kOutputStopped, "the sound output stopped");
              });
          }},
         {"", "", "", eld_stopped}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.media.files.erase(w.File(kHalt));
        ::testing::internal::CaptureStderr();
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const double t = 0.1 * double(i + 1);
            c.steps[i](w, t);
            w.toolkit.Run(t + 0.05);
            EXPECT_EQ(w.toolkit.play_problem, c.shown[i]) << "after step " << i + 1;
        }
        (void)::testing::internal::GetCapturedStderr();
    }
}

// Every reason a user meets, in the window's words: Swedish, naming the file
// where the file is at fault.
TEST(FailedStart, EachReasonInWordsOfOurOwn) {
    const std::string f = "/home/a/.local/share/quobrel/Halt.mid";
    const struct {
        Problem problem;
        std::string says;
    } cases[] = {
        {Problem::kFileMissing, "filen " + f + " finns inte."},
        {Problem::kFileLinkBroken, f + " är en länk till en fil som inte finns."},
        {Problem::kFileIsFolder, f + " är en mapp, inte en fil."},
        {Problem::kFileNotRegular, f + " är ingen vanlig fil."},
        {Problem::kFileNoPermission, "du har inte behörighet att läsa filen " + f + "."},
        {Problem::kFileUnreadable, "filen " + f + " går inte att läsa."},
        {Problem::kFileTooLarge, "filen " + f + " är för stor för en signal (högst 4 MB och en timme)."},
        {Problem::kNotMidi, "filen " + f + " är ingen MIDI-fil som går att spela."},
        {Problem::kNoSoundFont, "ingen General MIDI-ljudbank kan läsas in (installera paketet fluid-soundfont-gm)."},
        {Problem::kInstrument, "ett instrument som filen använder kan inte läsas in från ljudbanken."},
        {Problem::kNoOutput, "ingen ljudutgång kan öppnas (kontrollera att PipeWire eller PulseAudio är igång)."},
        {Problem::kOutputStopped, "ljudutgången slutade svara medan melodin spelades."},
        {Problem::kNoEngine, "programmets ljudmotor kan inte läsas in (installera om programmet)."},
        {Problem::kOther, "ett oväntat fel inträffade."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.problem));
        EXPECT_EQ(PlayProblemText("Halt", f, c.problem), "Kan inte spela ”Halt”: " + c.says);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PlaybackScenario, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

int PlaysOf(int row) { return row == kTvaAppeller ? 2 : row == kTreAppeller ? 3 : row == kFyraAppeller ? 4 : 1; }

// DEPTH presses of the call on ROW, from 1.0 s on, each inside the wait of the
// one before (all within the first appell).
void PressNested(World& w, int row, int depth, double gap = 1e-4) {
    w.toolkit.Select(0.0, row);
    for (int k = 0; k < depth; ++k) w.toolkit.Play(1.0 + k * gap);
}

// Stop during a call, nested DEPTH deep, in its first playing or its second;
// then Play of "Halt" or of the same call again.
using StopCase = std::tuple<int /*row*/, int /*depth*/, bool /*in the second playing*/, bool /*the call again*/>;
class StopDuringACall : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopDuringACall, EndsItAtEveryDepthAndTheNextPlayPlaysItsOwn) {
    const auto [row, depth, second, again] = GetParam();
    World w;
    PressNested(w, row, depth);
    const double stop = second ? 5.0 : 2.5;  // the first appell ends at about 4.0
    w.toolkit.Stop(stop);
    if (!again) w.toolkit.Select(stop + 0.5, kHalt);
    w.toolkit.Play(stop + 1.5);
    w.toolkit.Run(100.0);

    std::vector<double> after;
    std::vector<std::string> files;
    for (const auto& s : w.media.starts) {
        if (s.at < stop) continue;
        after.push_back(s.at);
        files.push_back(s.file);
    }
    EXPECT_EQ(static_cast<int>(w.media.starts.size() - after.size()), depth + (second ? 1 : 0));
    if (again) {
        std::vector<double> want;
        for (int i = 0; i < PlaysOf(row); ++i) want.push_back(stop + 1.5 + i * kAppell);
        ExpectTimes(after, want);
        EXPECT_EQ(files, std::vector<std::string>(PlaysOf(row), w.File(kEnAppell)));
    } else {
        ExpectTimes(after, {stop + 1.5});
        EXPECT_EQ(files, std::vector<std::string>{w.File(kHalt)});
    }
    EXPECT_FALSE(w.hornet.Playing);  // the watch ended the last playing; nothing waits on
    EXPECT_FALSE(w.toolkit.timer);
    EXPECT_LE(w.media.live, 1);
}

std::string NameStopCase(const ::testing::TestParamInfo<StopCase>& info) {
    const auto [row, depth, second, again] = info.param;
    return std::to_string(PlaysOf(row)) + "Appeller_Depth" + std::to_string(depth) +
           (second ? "_InTheSecondPlaying" : "_InTheFirstPlaying") + (again ? "_ThenTheCall" : "_ThenHalt");
}

INSTANTIATE_TEST_SUITE_P(Table, StopDuringACall,
                         ::testing::Combine(::testing::Values(kTvaAppeller, kTreAppeller, kFyraAppeller),
                                            ::testing::Values(1, 2, 100, 10000), ::testing::Bool(),
                                            ::testing::Bool()),
                         NameStopCase);

// Calls pressed inside each other's waits, DEPTH deep, then "Halt" selected:
// each press starts an appell at once, and then every playing still owed
// follows back to back on the file now selected, whatever the depth, while
// the window's stack stays as it is.
using NestCase = std::tuple<int /*row*/, int /*depth*/>;
class NestedCalls : public ::testing::TestWithParam<NestCase> {};

TEST_P(NestedCalls, PlayEveryPlayingOwedBackToBackOnAFlatStack) {
    const auto [row, depth] = GetParam();
    constexpr double kShort = 1.0 / 16, kGap = 1.0 / (1 << 20);  // exact in binary: ends fall on the notices
    World w;
    w.media.files[w.File(kHalt)] = kShort;
    PressNested(w, row, depth, kGap);
    w.toolkit.Select(1.5, kHalt);
    w.toolkit.Run(1e6);

    const int owed = depth * (PlaysOf(row) - 1);
    ASSERT_EQ(static_cast<int>(w.media.starts.size()), depth + owed);
    for (int k = 0; k < depth; ++k) {
        EXPECT_NEAR(w.media.starts[k].at, 1.0 + k * kGap, 1e-9);
        EXPECT_EQ(w.media.starts[k].file, w.File(kEnAppell));
    }
    const double first_end = 1.0 + (depth - 1) * kGap + kAppell;
    for (int i = 0; i < owed; ++i) {
        const auto& s = w.media.starts[depth + i];
        ASSERT_NEAR(s.at, first_end + i * kShort, 1e-6) << "playing " << i;
        ASSERT_EQ(s.file, w.File(kHalt));
    }
    EXPECT_FALSE(w.hornet.Playing);
    EXPECT_EQ(w.toolkit.deepest_wait, 1);  // one wait open, however many presses
    w.toolkit.Exit(w.clock.now + 1.0);
    w.toolkit.Run(1e7);
    EXPECT_TRUE(w.toolkit.ended);
    EXPECT_EQ(w.media.live, 0);
}

std::string NameNestCase(const ::testing::TestParamInfo<NestCase>& info) {
    const auto [row, depth] = info.param;
    return std::to_string(PlaysOf(row)) + "Appeller_Depth" + std::to_string(depth);
}

INSTANTIATE_TEST_SUITE_P(Table, NestedCalls,
                         ::testing::Combine(::testing::Values(kTvaAppeller, kFyraAppeller),
                                            ::testing::Values(1, 2, 100, 10000)),
                         NameNestCase);

// However a call's wait is left (here by an exception out of the event loop),
// the next call plays all its playings.
TEST(NestedCalls, ACallLeftByAnExceptionLeavesTheNextOneWhole) {
    World w;
    w.toolkit.Select(0.0, kFyraAppeller);
    w.toolkit.Play(0.1);
    w.toolkit.on_wait = [&w] {
        w.toolkit.on_wait = nullptr;
        throw std::runtime_error("out of the event loop");
    };
    EXPECT_THROW(w.toolkit.Run(1.0), std::runtime_error);
    w.toolkit.Select(1.1, kTvaAppeller);
    w.toolkit.Play(1.2);
    w.toolkit.Run(20.0);
    EXPECT_EQ(w.StartedFiles(), std::vector<std::string>(3, w.File(kEnAppell)));
}

TEST(NestedCalls, ExitInsideTenThousandEndsAtOnce) {
    World w;
    PressNested(w, kFyraAppeller, 10000);
    w.toolkit.Exit(2.5);
    w.toolkit.Run(100.0);
    EXPECT_TRUE(w.toolkit.ended);
    EXPECT_EQ(w.media.starts.size(), 10000u);
    EXPECT_EQ(w.media.live, 0);
    EXPECT_EQ(w.toolkit.log.back(), "Form_Unload");
}

}  // namespace
}  // namespace quobrel::testing
