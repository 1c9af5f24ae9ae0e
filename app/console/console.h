#pragma once

#include <string>

namespace quobrel {

// The program without its window. Each returns the exit status: 0 done, 1
// when the signal could not be played or written (one line on standard error
// says why), 2 for a signal name that gives no one signal, 128 + the signal's
// number when SIGINT, SIGTERM or SIGHUP ended it. module_from_bin: where the
// sound engine is installed, from the executable's folder.

// The 22 signals on standard output, one a line: number, two blanks, label.
int ListSignals();
// Plays as Play in the window does, and returns once it has rung out.
int PlaySignal(const std::string& name, const std::string& module_from_bin);
// Writes what PlaySignal would play to file, rendered with no sound server.
int ExportSignal(const std::string& name, const std::string& file, const std::string& module_from_bin);

// Times the window's Play plays the signal's file: the calls of two, three
// and four appells play the appell that often.
int PlayingsOf(int number);

// The signal's number, or 0 once standard error has said why there is none.
int ChosenSignal(const std::string& name);

}  // namespace quobrel
