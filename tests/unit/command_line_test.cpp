// The program's command line, and the names a user gives a signal there.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/console/console.h"
#include "catalogue/catalogue.h"
#include "catalogue/signal_names.h"
#include "tests/fakes/fake_media.h"
#include "tests/fakes/fake_toolkit.h"

namespace quobrel::testing {
namespace {

// "å" as one character and as "a" with its combining ring; "ö", "ä" likewise.
#define A_RING "\xC3\xA5"
#define A_RING_DECOMPOSED "a\xCC\x8A"
#define O_DIAERESIS_DECOMPOSED "o\xCC\x88"
#define A_DIAERESIS_UPPER_DECOMPOSED "A\xCC\x88"

TEST(SignalNames, NumbersLabelsInEveryFormAndTheStartOfOne) {
    const struct {
        const char* name;
        int number;
    } cases[] = {
        {"1", 1}, {"22", 22}, {"03", 3}, {" 9 ", 9},
        {"Halt", 3}, {"halt", 3}, {"HALT", 3}, {"  Halt  ", 3},
        {"Eld", 4},  // a label whole, though another begins so
        {"Eld upphör", 5}, {"eld upphör", 5}, {"Eld_upphör", 5}, {"ELD_UPPHÖR", 5}, {"eld  upphör", 5},
        {"eld upph" O_DIAERESIS_DECOMPOSED "r", 5}, {"eld upphor", 5}, {"Eld_upphor", 5},
        {"Marsch fram" A_RING "t", 1}, {"marsch fram" A_RING_DECOMPOSED "t", 1}, {"Marsch_framat", 1},
        {"TV" A_DIAERESIS_UPPER_DECOMPOSED "_APPELLER", 8}, {"Tva appeller", 8},
        {"Uppstallning", 15}, {"UPPSTÄLLNING", 15},
        {"Kungl Livregementets Grenadjärers Musikkårs igenkänningssignal", 22},
        {"kungl_vasterbottens_regementets_igenkanningssignal", 20},
        {"Tre", 9}, {"fyra", 10}, {"Kungl V", 20}, {"Kungl Livregementets Grenadjärers M", 22}, {"Tap", 18},
    };
    for (const auto& c : cases) {
        const SignalChoice got = FindSignal(c.name);
        EXPECT_EQ(got.number, c.number) << c.name;
        EXPECT_FALSE(got.ambiguous) << c.name;
    }
}

TEST(SignalNames, AmbiguousAndUnknownNamesGiveTheNearOnes) {
    const struct {
        const char* name;
        bool ambiguous;
        std::vector<int> near;
    } cases[] = {
        {"Kungl", true, {19, 20, 22}},
        {"Kungl Livregementets Grenadjärers", true, {19, 22}},
        {"E", true, {4, 5, 7}},
        {"t", true, {6, 8, 9, 18}},  // "Tva appeller" too
        {"Revej", false, {14}},     // a slip of the keys
        {"Revlej", false, {14}},    // two letters swapped
        {"Tappto", false, {18}},
        {"appell", false, {7, 8, 9, 10}},  // a word that labels hold
        {"Västerboten", false, {20}},
        {"Musikkåren", false, {22}},
        {"Reveille", false, {}},
        {"xyz", false, {}},
        {"", false, {}},
        {"0", false, {}}, {"23", false, {}}, {"-1", false, {}}, {"99999999999", false, {}},
        {"Halt.mid", false, {3}},  // holds a label
        {"\xFF\xFE", false, {}},  // not UTF-8 at all
    };
    for (const auto& c : cases) {
        const SignalChoice got = FindSignal(c.name);
        EXPECT_EQ(got.number, 0) << c.name;
        EXPECT_EQ(got.ambiguous, c.ambiguous) << c.name;
        EXPECT_EQ(got.near, c.near) << c.name;
    }
}

// Every label as the list shows it names its own signal: no two labels fold together.
TEST(SignalNames, EveryLabelNamesItsOwnRow) {
    for (const SignalEntry& s : kSignals) {
        EXPECT_EQ(FindSignal(s.label).number, s.number) << s.label;
        EXPECT_EQ(FindSignal(std::to_string(s.number)).number, s.number);
    }
}

TEST(CommandLine, ReadsOursAndQtsAndRefusesTheRest) {
    using A = CommandLine::Action;
    const struct {
        std::vector<std::string> arguments;
        A action;
        std::string signal = {}, file = {}, wrong = {};
    } cases[] = {
        {{}, A::kWindow},
        {{"--help"}, A::kHelp}, {{"-h"}, A::kHelp}, {{"--help-all"}, A::kHelpAll},
        {{"--version"}, A::kVersion}, {{"-v"}, A::kVersion},
        {{"--list"}, A::kList},
        {{"--play", "Eld upphör"}, A::kPlay, "Eld upphör"},
        {{"--play=Halt"}, A::kPlay, "Halt"},
        {{"--play", "--list"}, A::kPlay, "--list"},  // an option's value, whatever it begins with
        {{"--export", "3", "halt.wav"}, A::kExport, "3", "halt.wav"},
        {{"--export=Tapto", "-x.flac"}, A::kExport, "Tapto", "-x.flac"},
        // Qt's own, for the window, in the forms Qt takes.
        {{"-platform", "offscreen"}, A::kWindow}, {{"--platform", "xcb"}, A::kWindow},
        {{"-style", "Fusion", "-stylesheet=a.qss", "--style=fusion"}, A::kWindow},
        {{"-platformtheme", "gtk3", "-reverse", "-qwindowgeometry", "300x200+0+0"}, A::kWindow},
        {{"-display", ":1", "-name", "horn", "-nograb", "-qmljsdebugger=port:1234"}, A::kWindow},
        {{"-platform", "offscreen", "--play", "Halt"}, A::kPlay, "Halt"},  // and ignored without it
        // In order, as GNU programs do: --help or --version answers at once.
        {{"-platform", "offscreen", "--help"}, A::kHelp},
        {{"--version", "--unknown-option"}, A::kVersion},
        {{"--play", "Halt", "--version"}, A::kVersion},
        // Wrong: one line saying what.
        {{"--bogus"}, A::kWrong, "", "", "unrecognized option '--bogus'"},
        {{"--unknown-option", "--version"}, A::kWrong, "", "", "unrecognized option '--unknown-option'"},
        {{"-x"}, A::kWrong, "", "", "unrecognized option '-x'"},
        {{"-list"}, A::kWrong, "", "", "unrecognized option '-list'"},
        {{"file.mid"}, A::kWrong, "", "", "unexpected argument 'file.mid'"},
        {{"-"}, A::kWrong, "", "", "unexpected argument '-'"},
        {{"--", "--play"}, A::kWrong, "", "", "unexpected argument '--play'"},
        {{"--play", "Halt", "Eld"}, A::kWrong, "", "", "unexpected argument 'Eld'"},
        {{"--list", "x"}, A::kWrong, "", "", "unexpected argument 'x'"},
        {{"--play"}, A::kWrong, "", "", "option '--play' needs a signal"},
        {{"--export", "Halt"}, A::kWrong, "", "", "option '--export' needs a signal and a file"},
        {{"--list=1"}, A::kWrong, "", "", "option '--list' takes no value"},
        {{"--list", "--play", "Halt"}, A::kWrong, "", "", "'--list' and '--play' cannot be given together"},
        {{"-platform"}, A::kWrong, "", "", "option '-platform' needs a value"},
        {{"-platform=xcb"}, A::kWrong, "", "", "unrecognized option '-platform=xcb' (give the value after a blank)"},
        {{"-reverse=1"}, A::kWrong, "", "", "unrecognized option '-reverse=1'"},
        {{"-qmljsdebugger", "port:1"}, A::kWrong, "", "", "option '-qmljsdebugger' needs its value after '='"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& a : c.arguments) shown += a + " ";
        const CommandLine got = ReadCommandLine(c.arguments);
        EXPECT_EQ(got.action, c.action) << shown;
        EXPECT_EQ(got.signal, c.signal) << shown;
        EXPECT_EQ(got.file, c.file) << shown;
        EXPECT_EQ(got.wrong, c.wrong) << shown;
    }
}

// --help-all lists what its line in --help says: Qt's options, each of
// which the command line then takes.
TEST(CommandLine, HelpAllListsQtsOptionsThatAreTaken) {
    const std::string help = HelpText(false), all = HelpText(true);
    EXPECT_NE(help.find("--help-all            Displays help including Qt specific options."), std::string::npos);
    EXPECT_EQ(help.find("-platform"), std::string::npos);
    EXPECT_EQ(all.find(help.substr(0, help.find("\nExit status"))), 0u);
    int listed = 0;
    for (std::size_t at = all.find("\n  -"); at != std::string::npos; at = all.find("\n  -", at + 1)) {
        // "-name", "-name VALUE" or "-name=VALUE", then what it does.
        const std::string line = all.substr(at + 4, all.find('\n', at + 1) - at - 4);
        const std::string token = line.substr(0, line.find(' '));
        if (token.starts_with("-") || token.ends_with(",")) continue;  // ours
        ++listed;
        std::vector<std::string> args{"-" + token};
        if (token.find('=') != std::string::npos)
            args[0] = "-" + token.substr(0, token.find('=')) + "=x";
        else if (line.size() > token.size() + 1 && std::isupper(static_cast<unsigned char>(line[token.size() + 1])))
            args.push_back("x");
        EXPECT_EQ(ReadCommandLine(args).action, CommandLine::Action::kWindow) << args[0];
    }
    EXPECT_GE(listed, 20);
}

// The export plays a signal's file as often as Play in the window does.
TEST(CommandLine, TheExportPlaysAsOftenAsTheWindow) {
    for (int n = 1; n <= kSignalCount; ++n) {
        FakeClock clock;
        FakeToolkit toolkit(clock);
        FakeMedia media(clock, [&toolkit](double when) { toolkit.Notice(when); });
        Hornet hornet(toolkit, media);
        toolkit.Attach(hornet);
        toolkit.Load();
        media.files[hornet.SignalFiles(n)] = 1.0;
        toolkit.Select(0.1, n - 1);
        toolkit.Play(0.2);
        toolkit.Run(10.0);
        EXPECT_EQ(static_cast<int>(media.starts.size()), PlayingsOf(n)) << n;
    }
}

}  // namespace
}  // namespace quobrel::testing
