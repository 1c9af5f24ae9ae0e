#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "playback/media.h"

namespace quobrel {

// The sound engine as a module of its own, quobrel-fluid.so beside the
// executable or, installed, in the library folder's quobrel/. FluidSynth and
// the forty libraries it pulls in take longer to load than the whole window,
// so the program loads them once its window is up.
struct MediaModuleHooks {
    // From the audio thread: a graph reached its end.
    std::function<void()> wake;
    // From the engine's thread (or, for a Play taken while the module was
    // still loading, from the window's): a file that was started cannot be
    // heard after all.
    std::function<void(const std::string& path, Problem problem, const std::string& why)> failed;
};

// What the module's one entry point returns. The loader calls open only when
// the module speaks the interface the program was built with (3: RenderFile
// only names the file, whose failures are reported through failed).
inline constexpr std::uint32_t kMediaInterfaceVersion = 3;
struct MediaModuleEntry {
    std::uint32_t interface_version;
    media::IMediaService* (*open)(const MediaModuleHooks& hooks);
};
using MediaModuleEntryFunction = const MediaModuleEntry* (*)();
inline constexpr const char kMediaModuleEntry[] = "quobrel_media_module";
inline constexpr const char kMediaModuleFile[] = "quobrel-fluid.so";

}  // namespace quobrel
