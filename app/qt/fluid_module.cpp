// The FluidSynth media service, as the module the program loads after its window is up.
#include "app/qt/media_module.h"
#include "playback/fluid/fluid_service.h"

namespace quobrel {
namespace {

class FluidModule final : public MediaModule {
public:
    explicit FluidModule(fluid::FluidService::Options options) : service_(std::move(options)) {}
    Result<std::shared_ptr<media::IGraph>> CreateGraph() override { return service_.CreateGraph(); }
    void Housekeeping() override { service_.Housekeeping(); }

private:
    fluid::FluidService service_;
};

}  // namespace
}  // namespace quobrel

extern "C" __attribute__((visibility("default"))) quobrel::MediaModule* quobrel_open_media_module(
    const quobrel::MediaModuleHooks& hooks) {
    quobrel::fluid::FluidService::Options options;
    options.wake = hooks.wake;
    options.failed = hooks.failed;
    return new quobrel::FluidModule(std::move(options));
}
