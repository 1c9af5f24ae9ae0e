#pragma once

#include <string>

namespace quobrel {

// Makes the embedded card pictures (":/cards/cardNN.gif") and their words available.
void InitCards();

// What card n says, for those who cannot see its picture: the heading (the
// program's title on card 0, "Nr  3. Halt" on the others, blanks collapsed)
// and the body, one line per paragraph. Read from the same text sources the
// pictures are drawn from, so the two cannot disagree. Empty for no such card.
struct CardWords {
    std::string heading;
    std::string body;
};
CardWords WordsOfCard(int card);

}  // namespace quobrel
