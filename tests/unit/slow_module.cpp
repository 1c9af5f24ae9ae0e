// A sound module that takes three seconds to load, as from a slow disk
// (QUOBREL_SLOW_LOAD_SECONDS others).
#include <unistd.h>

#include <cstdlib>

namespace {
__attribute__((constructor)) void LoadSlowly() {
    const char* seconds = std::getenv("QUOBREL_SLOW_LOAD_SECONDS");
    sleep(seconds ? static_cast<unsigned>(std::atoi(seconds)) : 3u);
}
}  // namespace
