#include <gtest/gtest.h>

#include <set>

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
