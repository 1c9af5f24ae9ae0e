// A sound module of an older interface: the loader must refuse it unopened.
#include <cstdint>

namespace {
struct OldEntry {
    std::uint32_t interface_version;
    void* open;
};
constexpr OldEntry kEntry{1, nullptr};
}  // namespace

extern "C" __attribute__((visibility("default"))) const OldEntry* quobrel_media_module() { return &kEntry; }
