#pragma once

#include <string_view>
#include <vector>

namespace quobrel {

// The signal a name given on the command line means.
struct SignalChoice {
    int number = 0;  // 1 to 22 when the name gives one signal, otherwise 0
    // When it gives none: several signals' names begin so (ambiguous), or
    // else the signals it may have been meant for (near), in table order.
    bool ambiguous = false;
    std::vector<int> near;
};

// A number from 1 to 22, or a list label as the list shows it, compared as
// text: in any letter case, å, ä and ö written as one character, as a letter
// and its combining mark, or without the mark (as on a keyboard without
// them), "_" for a blank, and blanks around and between words as one. The
// start of a label will do when only one label begins so.
SignalChoice FindSignal(std::string_view name);

}  // namespace quobrel
