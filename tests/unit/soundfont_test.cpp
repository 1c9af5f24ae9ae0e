// Which SoundFont is taken, given the SoundFonts installed: a table of
// systems, laid out in a folder of the test's own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "playback/fluid/soundfont.h"

namespace quobrel::testing {
namespace {

namespace fs = std::filesystem;

struct Installed {
    const char* name;
    // Files ("path") and symbolic links ("path -> target", the target as the
    // system names it), under /usr/share.
    std::vector<std::string> entries;
    const char* taken;  // "" for none
};

void PrintTo(const Installed& c, std::ostream* os) { *os << c.name; }

class SoundFontSearch : public ::testing::TestWithParam<Installed> {};

TEST_P(SoundFontSearch, TakesDebiansAlternativesFirst) {
    std::string tmpl = (fs::temp_directory_path() / "quobrel-soundfonts-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const fs::path root = tmpl;
    for (const std::string& entry : GetParam().entries) {
        const std::size_t arrow = entry.find(" -> ");
        const fs::path path = root / ("usr/share/" + entry.substr(0, arrow));
        fs::create_directories(path.parent_path());
        if (arrow == std::string::npos) {
            if (entry.back() == '/')
                fs::create_directories(path);
            else
                std::ofstream(path) << "sfbk";
        } else {
            fs::create_symlink(root.string() + entry.substr(arrow + 4), path);
        }
    }
    const std::string taken = GetParam().taken;
    EXPECT_EQ(fluid::FindSoundFont(root.string()), taken.empty() ? "" : root.string() + "/usr/share/" + taken);
    fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(
    Systems, SoundFontSearch,
    ::testing::Values(
        Installed{"fluid_soundfont_gm",
                  {"sounds/sf2/FluidR3_GM.sf2", "sounds/sf2/default-GM.sf2 -> /usr/share/sounds/sf2/FluidR3_GM.sf2",
                   "sounds/sf3/default-GM.sf3 -> /usr/share/sounds/sf2/FluidR3_GM.sf2"},
                  "sounds/sf2/default-GM.sf2"},
        Installed{"only_musescores_sf3",
                  {"sounds/sf3/MuseScore_General_Lite.sf3",
                   "sounds/sf3/default-GM.sf3 -> /usr/share/sounds/sf3/MuseScore_General_Lite.sf3",
                   "sounds/sf3/MuseScore_General.sf3 -> /usr/share/sounds/sf3/MuseScore_General_Lite.sf3"},
                  "sounds/sf3/default-GM.sf3"},
        Installed{"both_alternatives",
                  {"sounds/sf2/TimGM6mb.sf2", "sounds/sf2/default-GM.sf2 -> /usr/share/sounds/sf2/TimGM6mb.sf2",
                   "sounds/sf3/MuseScore_General.sf3", "sounds/sf3/default-GM.sf3 -> /usr/share/sounds/sf3/MuseScore_General.sf3"},
                  "sounds/sf2/default-GM.sf2"},
        Installed{"sf2_alternative_left_dangling",
                  {"sounds/sf2/default-GM.sf2 -> /usr/share/sounds/sf2/FluidR3_GM.sf2", "sounds/sf3/MuseScore_General.sf3",
                   "sounds/sf3/default-GM.sf3 -> /usr/share/sounds/sf3/MuseScore_General.sf3"},
                  "sounds/sf3/default-GM.sf3"},
        Installed{"no_alternatives", {"sounds/sf2/FluidR3_GM.sf2", "sounds/sf2/Aaa.sf2"}, "sounds/sf2/FluidR3_GM.sf2"},
        Installed{"another_systems_folder", {"soundfonts/FluidR3_GM.sf2", "soundfonts/Aaa.sf2"}, "soundfonts/FluidR3_GM.sf2"},
        Installed{"others_in_name_order",
                  {"sounds/sf2/readme.txt", "sounds/sf2/a-folder.sf2/", "sounds/sf2/Zeta.SF2", "sounds/sf2/Beta.sf3",
                   "sounds/sf3/Alpha.sf3"},
                  "sounds/sf2/Beta.sf3"},
        Installed{"only_an_sf3_of_another_name", {"sounds/sf3/GeneralUser.sf3"}, "sounds/sf3/GeneralUser.sf3"},
        Installed{"none", {"sounds/sf2/readme.txt", "sounds/sf3/"}, ""}),
    [](const ::testing::TestParamInfo<Installed>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quobrel::testing
