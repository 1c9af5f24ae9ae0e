#pragma once

namespace quobrel {

// Names the program "quobrel" (also its X11 window class, which the desktop
// entry's StartupWMClass gives) with its version, and answers "--help" and
// "--version" on standard output before the window system is reached, so
// that they work without a display. Returns true when the program has
// answered and should end (with status 0).
bool AnswerCommandLine(int argc, char** argv);

// Once the application exists: the desktop entry's name (on Wayland the app
// id), and the entry's icon, from the icon theme or else the copy built into
// the program.
void JoinDesktop();

}  // namespace quobrel
