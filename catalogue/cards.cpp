#include "catalogue/cards.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be called outside any namespace.
static void InitCardResources() { Q_INIT_RESOURCE(cards); }

namespace quobrel {

void InitCards() { InitCardResources(); }

}  // namespace quobrel
