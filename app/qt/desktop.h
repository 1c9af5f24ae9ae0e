#pragma once

#include <optional>

namespace quobrel {

// Names the program "quobrel" (also its X11 window class, which the desktop
// entry's StartupWMClass gives) and reads its command line before the window
// system is reached, so that all but the window work without a display:
// --help, --version, a wrong option (status 2), and --list, --play and
// --export, which open no window and load no window system plugin. Returns
// the exit status when the program has done what it was asked and should
// end; none when it is to open its window.
std::optional<int> AnswerCommandLine(int argc, char** argv);

// Once the application exists: the desktop entry's name (on Wayland the app
// id), and the entry's icon, from the icon theme or else the copy built into
// the program.
void JoinDesktop();

}  // namespace quobrel
