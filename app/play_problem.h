#pragma once

#include <string>
#include <string_view>

#include "playback/result.h"

namespace quobrel {

// What the window says when a signal cannot be played: in Swedish, in words
// of our own, naming the signal and, for a reason of the file's own, the
// file. The libraries' detail goes to standard error instead.
std::string PlayProblemText(std::string_view signal, const std::string& file, Problem problem);

}  // namespace quobrel
