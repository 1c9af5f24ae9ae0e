// The FluidSynth media service, as the module the program loads after its window is up.
#include "app/qt/media_module.h"
#include "playback/fluid/fluid_service.h"
#include "playback/fluid/offline.h"

namespace {

// The caller owns the service returned: DeferredMedia::Start puts it in a unique_ptr.
quobrel::media::IMediaService* Open(const quobrel::MediaModuleHooks& hooks) {
    quobrel::fluid::FluidService::Options options;
    options.wake = hooks.wake;
    options.failed = hooks.failed;
    options.silent = hooks.silent;
    return new quobrel::fluid::FluidService(std::move(options));
}

// The writer takes its sample rate from the render request, so file and sound agree, and a file
// that cannot be created ends the export before anything is rendered.
quobrel::Result<> Export(const quobrel::MediaExport& request) {
    quobrel::fluid::OfflineRequest render;
    render.path = request.midi;
    render.times = request.times;
    render.cancel = request.cancel;
    auto writer = quobrel::SoundFileWriter::Create(request.file, request.format, render.sample_rate);
    if (!writer) return quobrel::Result<>::From(writer);
    quobrel::SoundFileWriter& out = *writer.value();
    if (quobrel::Result<> r = quobrel::fluid::RenderOffline(
            render, [&out](const float* left, const float* right, int frames) { return out.Write(left, right, frames); });
        !r)
        return r;
    // Reached only when the whole render succeeded; a failed one returns above, uncommitted.
    return out.Commit();
}

// FindEntry refuses an entry whose version differs from the program's or whose functions are null.
constexpr quobrel::MediaModuleEntry kEntry{quobrel::kMediaInterfaceVersion, &Open, &Export};

}  // namespace

// C linkage keeps the name unmangled, so that dlsym can find it by its plain string.
extern "C" __attribute__((visibility("default"))) const quobrel::MediaModuleEntry* quobrel_media_module() {
    return &kEntry;
}
