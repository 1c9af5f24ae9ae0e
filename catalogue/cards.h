#pragma once

namespace quobrel {

// Makes the embedded card pictures (":/cards/cardNN.gif") available.
void InitCards();

}  // namespace quobrel
