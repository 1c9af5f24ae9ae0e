#pragma once

#include <functional>
#include <string>

#include "playback/media.h"

namespace quobrel {

// The sound engine as a module of its own, quobrel-fluid.so beside the
// executable or, installed, in the library folder's quobrel/. FluidSynth and
// the forty libraries it pulls in take longer to load than the whole window,
// so the program loads them once its window is up.
class MediaModule : public media::IMediaService {
public:
    // At every wake and every tick of the watch: watches the output, closes
    // it when idle, and frees what the audio thread let go.
    virtual void Housekeeping() = 0;
};

struct MediaModuleHooks {
    // From the audio thread: the window's thread should run Housekeeping.
    std::function<void()> wake;
    // On the window's thread: a file that was started cannot be heard after all.
    std::function<void(const std::string& path, const std::string& why)> failed;
};

// The module's one entry point, found by this name.
using OpenMediaModuleFunction = MediaModule* (*)(const MediaModuleHooks& hooks);
inline constexpr const char kOpenMediaModule[] = "quobrel_open_media_module";
inline constexpr const char kMediaModuleFile[] = "quobrel-fluid.so";

}  // namespace quobrel
