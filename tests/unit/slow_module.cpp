// A sound module that takes three seconds to load, as from a slow disk.
#include <unistd.h>

namespace {
__attribute__((constructor)) void LoadSlowly() { sleep(3); }
}  // namespace
