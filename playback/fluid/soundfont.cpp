/*
 * Picks one SoundFont path by trying fixed names in order of preference, then scanning the folders
 * of kSoundFontFolders; the first match ends the search.
 */
#include "playback/fluid/soundfont.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace quobrel::fluid {

namespace {

bool IsSoundFontName(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    // A file called just .sf2 has four characters and is refused; FONT.SF2 passes, as the name was
    // lowered first.
    return name.size() > 4 && (name.ends_with(".sf2") || name.ends_with(".sf3"));
}

}  // namespace

std::string FindSoundFont(const std::string& root) {
    namespace fs = std::filesystem;
    // A link whose target is gone (an alternative left behind) is no file.
    const char* preferred[] = {"/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf3/default-GM.sf3",
                               "/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/soundfonts/default.sf2",
                               "/usr/share/soundfonts/FluidR3_GM.sf2"};
    // With ec, a missing folder gives an empty loop rather than an exception, and the search goes
    // on.
    std::error_code ec;
    for (const char* p : preferred)
        if (fs::is_regular_file(root + p, ec)) return root + p;
    for (const char* folder : kSoundFontFolders) {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(root + folder, ec))
            if (IsSoundFontName(e.path().filename().string()) && fs::is_regular_file(e.path(), ec))
                found.push_back(e.path().string());
        // Directory order is unspecified; sorting makes the choice repeatable.
        std::sort(found.begin(), found.end());
        if (!found.empty()) return found.front();
    }
    return {};
}

}  // namespace quobrel::fluid
