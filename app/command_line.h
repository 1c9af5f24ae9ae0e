#pragma once

#include <string>
#include <vector>

namespace quobrel {

// What the program was asked to do. Without any of our options it opens its
// window, and Qt's own options given are the window's.
struct CommandLine {
    enum class Action { kWindow, kHelp, kHelpAll, kVersion, kList, kPlay, kExport, kWrong };
    Action action = Action::kWindow;
    std::string signal;  // --play, --export: the name or number as given
    std::string file;    // --export
    std::string wrong;   // kWrong: what is wrong, for a line of its own
};

// The arguments after the program's name, read as GNU programs read theirs,
// from the first on: --help or --version answers at once, and the first
// unknown option or stray argument is wrong. Qt's options are taken in the
// forms Qt itself takes (one dash or two, the value in the next argument, or
// after "=" where Qt reads it so).
CommandLine ReadCommandLine(const std::vector<std::string>& arguments);

// What --help prints; with Qt's options, what --help-all prints.
std::string HelpText(bool with_qt_options);

}  // namespace quobrel
