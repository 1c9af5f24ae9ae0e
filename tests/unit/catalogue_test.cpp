#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/catalogue.h"
#include "tests/fakes/fake_media.h"
#include "tests/fakes/fake_toolkit.h"

namespace quobrel::testing {
namespace {

struct FolderCase {
    const char* program_folder;
    const char* app_folder;
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.program_folder; }

class FolderRule : public ::testing::TestWithParam<FolderCase> {};

TEST_P(FolderRule, SettlesAppFolderAndJoinsFileNames) {
    FakeClock clock;
    FakeToolkit toolkit(clock, GetParam().program_folder);
    FakeMedia media(clock);
    Hornet hornet(toolkit, media);
    toolkit.Attach(hornet);
    toolkit.Load();

    const std::string folder = GetParam().app_folder;
    EXPECT_EQ(hornet.AppFolder, folder);
    EXPECT_EQ(hornet.SignalFiles(1), folder + "Marsch_framåt.mid");
    EXPECT_EQ(hornet.SignalFiles(13), folder + "Larm.mid");
    EXPECT_EQ(hornet.SignalFiles(22), folder + "Musikkårens_Igenkänningssignal.mid");
    for (int n = 7; n <= 10; ++n) EXPECT_EQ(hornet.SignalFiles(n), folder + "Appell.mid") << n;
}

INSTANTIATE_TEST_SUITE_P(Folders, FolderRule,
                         ::testing::Values(FolderCase{"/opt/Signaler", "/opt/Signaler/"}, FolderCase{"/", "/"},
                                           FolderCase{"/SIGNALER", "/SIGNALER/"}, FolderCase{"/Set2", "/Set2/"},
                                           FolderCase{"/home/user/Hornsignaler å ä ö",
                                                      "/home/user/Hornsignaler å ä ö/"}));

// Where "Halt.mid" is taken from, given the environment and the files there are.
struct LookupCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> environment;
    std::vector<std::string> files;
    const char* halt;  // the path expected for row 3
    std::map<std::string, std::string> problems = {};  // folders that cannot be looked in, and why
    const char* said = "";                             // standard error at start-up
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class Lookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(Lookup, TakesTheFirstFolderThatHoldsTheFile) {
    FakeClock clock;
    FakeToolkit toolkit(clock, "/opt/Signaler");
    for (const auto& [name, value] : GetParam().environment) toolkit.environment[name] = value;
    toolkit.files = GetParam().files;
    toolkit.folder_problems = GetParam().problems;
    FakeMedia media(clock);
    Hornet hornet(toolkit, media);
    toolkit.Attach(hornet);
    ::testing::internal::CaptureStderr();
    toolkit.Load();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), GetParam().said);

    EXPECT_EQ(hornet.SignalFiles(3), GetParam().halt);
    // The other rows are as without any data folder.
    for (const SignalEntry& s : kSignals)
        if (s.number != 3) {
            EXPECT_EQ(hornet.SignalFiles(s.number), "/opt/Signaler/" + std::string(s.file_name));
        }
    EXPECT_EQ(toolkit.rows.size(), 22u);
}

const std::string kHome = "/home/anna/.local/share/quobrel/Halt.mid";
const std::string kLocal = "/usr/local/share/quobrel/Halt.mid";
const std::string kShare = "/usr/share/quobrel/Halt.mid";
using Env = std::vector<std::pair<std::string, std::string>>;
const Env kAnna{{"HOME", "/home/anna"}};

INSTANTIATE_TEST_SUITE_P(
    Folders, Lookup,
    ::testing::Values(
        LookupCase{"NoDataFolderHoldsIt", kAnna, {}, "/opt/Signaler/Halt.mid"},
        LookupCase{"NoEnvironmentAtAll", {}, {kHome}, "/opt/Signaler/Halt.mid"},
        LookupCase{"UserFolderFirst", kAnna, {kShare, kLocal, kHome}, kHome.c_str()},
        LookupCase{"ThenUsrLocalShare", kAnna, {kShare, kLocal}, kLocal.c_str()},
        LookupCase{"ThenUsrShare", kAnna, {kShare}, kShare.c_str()},
        LookupCase{"AnyLetterCase", kAnna, {"/home/anna/.local/share/quobrel/HALT.MID"},
                   "/home/anna/.local/share/quobrel/HALT.MID"},
        LookupCase{"OnlyTheNameInAnyCase", kAnna, {"/home/anna/.local/share/Quobrel/Halt.mid"},
                   "/opt/Signaler/Halt.mid"},
        LookupCase{"NotInASubfolder", kAnna, {"/home/anna/.local/share/quobrel/old/Halt.mid"},
                   "/opt/Signaler/Halt.mid"},
        LookupCase{"DataHomeReplacesTheDefault", {{"HOME", "/home/anna"}, {"XDG_DATA_HOME", "/data/"}},
                   {kHome, "/data/quobrel/Halt.mid"}, "/data/quobrel/Halt.mid"},
        LookupCase{"DataHomeWithoutHome", {{"XDG_DATA_HOME", "/data"}}, {"/data/quobrel/Halt.mid"},
                   "/data/quobrel/Halt.mid"},
        LookupCase{"EmptyDataHomeMeansTheDefault", {{"HOME", "/home/anna"}, {"XDG_DATA_HOME", ""}}, {kHome},
                   kHome.c_str()},
        LookupCase{"RelativeDataHomeIsIgnored", {{"HOME", "/home/anna"}, {"XDG_DATA_HOME", "data"}},
                   {"data/quobrel/Halt.mid", kHome}, kHome.c_str()},
        LookupCase{"RelativeHomeIsIgnored", {{"HOME", "anna"}}, {"anna/.local/share/quobrel/Halt.mid", kShare},
                   kShare.c_str()},
        LookupCase{"DataDirsReplaceTheDefaults", {{"XDG_DATA_DIRS", "/opt/a:/opt/b/"}},
                   {kLocal, "/opt/b/quobrel/Halt.mid", kShare}, "/opt/b/quobrel/Halt.mid"},
        LookupCase{"DataDirsInTheirOrder", {{"XDG_DATA_DIRS", "/opt/a:/opt/b"}},
                   {"/opt/b/quobrel/Halt.mid", "/opt/a/quobrel/Halt.mid"}, "/opt/a/quobrel/Halt.mid"},
        LookupCase{"UserFolderBeforeDataDirs", {{"XDG_DATA_HOME", "/data"}, {"XDG_DATA_DIRS", "/opt/a"}},
                   {"/opt/a/quobrel/Halt.mid", "/data/quobrel/Halt.mid"}, "/data/quobrel/Halt.mid"},
        LookupCase{"EmptyDataDirsMeanTheDefaults", {{"XDG_DATA_DIRS", ""}}, {kShare}, kShare.c_str()},
        LookupCase{"RelativeAndEmptyEntriesAreIgnored", {{"XDG_DATA_DIRS", "::opt/a:/opt/b:"}},
                   {"opt/a/quobrel/Halt.mid", "/opt/b/quobrel/Halt.mid"}, "/opt/b/quobrel/Halt.mid"},
        LookupCase{"OnlyRelativeEntriesMeanNoSystemFolder", {{"XDG_DATA_DIRS", "share"}}, {kShare},
                   "/opt/Signaler/Halt.mid"},
        // Said once, though every one of the 19 names was looked for there.
        LookupCase{"AFolderThatCannotBeReadIsSaidOnce", kAnna, {kHome, kShare}, kShare.c_str(),
                   {{"/home/anna/.local/share/quobrel", "Permission denied"}},
                   "quobrel: cannot read the folder \"/home/anna/.local/share/quobrel\": Permission denied\n"},
        LookupCase{"EachFolderThatCannotBeReadInTurn", kAnna, {}, "/opt/Signaler/Halt.mid",
                   {{"/usr/share/quobrel", "Not a directory"}, {"/home/anna/.local/share/quobrel", "Permission denied"}},
                   "quobrel: cannot read the folder \"/home/anna/.local/share/quobrel\": Permission denied\n"
                   "quobrel: cannot read the folder \"/usr/share/quobrel\": Not a directory\n"}));

// A file found in no folder is named where an installed program's package
// puts it, or beside a program that is not installed; a Play of it says on
// standard error every folder it was looked for in.
struct MissingCase {
    const char* name;
    const char* program_folder;
    Env environment;
    const char* halt;
    const char* looked_in;
};

void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }

class MissingEverywhere : public ::testing::TestWithParam<MissingCase> {};

TEST_P(MissingEverywhere, IsNamedWhereItWasLookedFor) {
    FakeClock clock;
    FakeToolkit toolkit(clock, GetParam().program_folder);
    for (const auto& [name, value] : GetParam().environment) toolkit.environment[name] = value;
    FakeMedia media(clock);
    Hornet hornet(toolkit, media);
    toolkit.Attach(hornet);
    toolkit.Load();
    EXPECT_EQ(hornet.SignalFiles(3), GetParam().halt);

    toolkit.Select(0.0, 2);  // "Halt"
    toolkit.Play(0.1);
    ::testing::internal::CaptureStderr();
    toolkit.Run(0.2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "quobrel: cannot play \"" + std::string(GetParam().halt) +
                                                            "\": no such file (looked for in " + GetParam().looked_in + ")\n");
    EXPECT_EQ(toolkit.play_problem, "Kan inte spela ”Halt”: filen " + std::string(GetParam().halt) + " finns inte.");
}

INSTANTIATE_TEST_SUITE_P(
    Folders, MissingEverywhere,
    ::testing::Values(
        MissingCase{"InstalledInUsr", "/usr/bin", kAnna, kShare.c_str(),
                    "/home/anna/.local/share/quobrel, /usr/local/share/quobrel, /usr/share/quobrel"},
        MissingCase{"InstalledInUsrLocal", "/usr/local/bin", kAnna, kLocal.c_str(),
                    "/home/anna/.local/share/quobrel, /usr/local/share/quobrel, /usr/share/quobrel"},
        MissingCase{"InstalledUnderAPrefixInTheDataFolders", "/opt/q/bin",
                    {{"HOME", "/home/anna"}, {"XDG_DATA_DIRS", "/usr/share/:/opt/q/share/"}}, "/opt/q/share/quobrel/Halt.mid",
                    "/home/anna/.local/share/quobrel, /usr/share/quobrel, /opt/q/share/quobrel"},
        MissingCase{"APrefixOutsideTheDataFoldersIsNoInstall", "/opt/q/bin", kAnna, "/opt/q/bin/Halt.mid",
                    "/home/anna/.local/share/quobrel, /usr/local/share/quobrel, /usr/share/quobrel, /opt/q/bin"},
        MissingCase{"ABuildTree", "/home/anna/quobrel/build/program", kAnna, "/home/anna/quobrel/build/program/Halt.mid",
                    "/home/anna/.local/share/quobrel, /usr/local/share/quobrel, /usr/share/quobrel, "
                    "/home/anna/quobrel/build/program"}),
    [](const ::testing::TestParamInfo<MissingCase>& info) { return std::string(info.param.name); });

// Folders that hold a few files each: every file is taken from the first
// folder that holds it, the rest from the program's own folder.
TEST(LookupOfSeveralFiles, EachFromTheFirstFolderThatHoldsIt) {
    FakeClock clock;
    FakeToolkit toolkit(clock, "/opt/Signaler");
    toolkit.environment = {{"HOME", "/home/anna"}, {"XDG_DATA_DIRS", "/nonexistent:/usr/local/share:/usr/share"}};
    toolkit.files = {kHome, "/usr/share/quobrel/appell.mid", "/usr/local/share/quobrel/TAPTO.MID",
                     "/usr/share/quobrel/TAPTO.MID"};
    FakeMedia media(clock);
    Hornet hornet(toolkit, media);
    toolkit.Attach(hornet);
    toolkit.Load();

    EXPECT_EQ(hornet.SignalFiles(3), kHome);
    for (int n = 7; n <= 10; ++n) EXPECT_EQ(hornet.SignalFiles(n), "/usr/share/quobrel/appell.mid") << n;
    EXPECT_EQ(hornet.SignalFiles(18), "/usr/local/share/quobrel/TAPTO.MID");
    EXPECT_EQ(hornet.SignalFiles(1), "/opt/Signaler/Marsch_framåt.mid");
    EXPECT_EQ(hornet.SignalFiles(22), "/opt/Signaler/Musikkårens_Igenkänningssignal.mid");

    // A selection plays the file the table holds.
    toolkit.Select(0.0, 17);  // "Tapto"
    toolkit.Run(0.1);
    EXPECT_EQ(hornet.CurrentFile, "/usr/local/share/quobrel/TAPTO.MID");
}

TEST(Catalogue, ListHoldsAll22RowsInTableOrderWithoutAnyMediaFile) {
    FakeClock clock;
    FakeToolkit toolkit(clock, "/nonexistent/folder");
    FakeMedia media(clock);
    Hornet hornet(toolkit, media);
    toolkit.Attach(hornet);
    toolkit.Load();

    ASSERT_EQ(toolkit.rows.size(), 22u);
    for (std::size_t i = 0; i < kSignals.size(); ++i) EXPECT_EQ(toolkit.rows[i], kSignals[i].label);
    EXPECT_EQ(toolkit.rows.front(), "Marsch framåt");
    EXPECT_EQ(toolkit.rows.back(), "Kungl Livregementets Grenadjärers Musikkårs igenkänningssignal");
    EXPECT_TRUE(toolkit.shown);
    EXPECT_EQ(hornet.SelectedNo, 0);
    EXPECT_EQ(hornet.CurrentFile, "");
    EXPECT_EQ(toolkit.displayed, 0);
    EXPECT_FALSE(toolkit.timer);
    EXPECT_EQ(media.created, 0);
}

TEST(Catalogue, NineteenDistinctFileNames) {
    std::set<std::string_view> names;
    for (const SignalEntry& s : kSignals) names.insert(s.file_name);
    EXPECT_EQ(names.size(), 19u);
}

}  // namespace
}  // namespace quobrel::testing
