#pragma once

class QApplication;

namespace quobrel {

// "--help" and "--version": printed to standard output before the window
// system is reached, so that they answer without a display. Returns true when
// the program has answered and should end (with status 0).
bool AnswerCommandLine(int argc, char** argv);

// The program as its desktop entry names it: the entry's name (the Wayland app
// id), the X11 window class "quobrel" its StartupWMClass gives, and the
// entry's icon, from the icon theme or else the copy built into the program.
void JoinDesktop(QApplication& application);

}  // namespace quobrel
