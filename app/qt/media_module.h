#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "playback/media.h"
#include "playback/sound_file.h"

namespace quobrel {

// The sound engine as a module of its own, quobrel-fluid.so beside the
// executable or, installed, in the library folder's quobrel/. FluidSynth and
// the forty libraries it pulls in take longer to load than the whole window,
// so the program loads them once its window is up.
struct MediaModuleHooks {
    // From the audio thread: a graph reached its end.
    std::function<void()> wake;
    // From the engine's thread (or, for a Play taken while the module was
    // still loading, from the loading thread or the window's): a file that was
    // started cannot be heard after all.
    std::function<void(const std::string& path, Problem problem, const std::string& why)> failed;
    // From the engine's thread: what played has rung out, and nothing more is
    // to be heard (the output has closed).
    std::function<void()> silent;
};

// A MIDI file played that many times back to back, written as a sound file
// rather than heard.
struct MediaExport {
    std::string midi;
    int times = 1;
    std::string file;
    SoundFormat format = SoundFormat::kWav;
    // Turns true when the export is to be given up; may be null.
    const std::atomic<bool>* cancel = nullptr;
};

// What the module's one entry point returns. The loader calls open only when
// the module speaks the interface the program was built with (4: RenderFile
// only names the file, whose failures are reported through failed).
inline constexpr std::uint32_t kMediaInterfaceVersion = 4;
struct MediaModuleEntry {
    std::uint32_t interface_version;
    media::IMediaService* (*open)(const MediaModuleHooks& hooks);
    // Renders on the calling thread, faster than it plays, with no sound
    // server; the file is in place only once it is whole.
    Result<> (*export_file)(const MediaExport& request);
};
using MediaModuleEntryFunction = const MediaModuleEntry* (*)();
inline constexpr const char kMediaModuleEntry[] = "quobrel_media_module";
inline constexpr const char kMediaModuleFile[] = "quobrel-fluid.so";

}  // namespace quobrel
