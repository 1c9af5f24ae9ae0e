#pragma once

#include <string>

namespace quobrel::fluid {

// The folders a General MIDI SoundFont is looked for in, first the first.
inline constexpr const char* kSoundFontFolders[] = {"/usr/share/sounds/sf2", "/usr/share/sounds/sf3",
                                                    "/usr/share/soundfonts"};

// Where the system's General MIDI SoundFont is, or "" when there is none: the
// file Debian's alternative default-GM.sf2 names, then default-GM.sf3's (the
// alternatives as Debian's SoundFont packages register them), then
// fluid-soundfont-gm's own file and the names other systems give it, then
// any other .sf2 or .sf3 file in those folders, each folder in name order.
// root goes before every path (a test's own folder); "" for the system's.
std::string FindSoundFont(const std::string& root = {});

}  // namespace quobrel::fluid
