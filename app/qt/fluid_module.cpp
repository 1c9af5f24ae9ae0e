// The FluidSynth media service, as the module the program loads after its window is up.
#include "app/qt/media_module.h"
#include "playback/fluid/fluid_service.h"

namespace {

quobrel::media::IMediaService* Open(const quobrel::MediaModuleHooks& hooks) {
    quobrel::fluid::FluidService::Options options;
    options.wake = hooks.wake;
    options.failed = hooks.failed;
    return new quobrel::fluid::FluidService(std::move(options));
}

constexpr quobrel::MediaModuleEntry kEntry{quobrel::kMediaInterfaceVersion, &Open};

}  // namespace

extern "C" __attribute__((visibility("default"))) const quobrel::MediaModuleEntry* quobrel_media_module() {
    return &kEntry;
}
