#include "playback/fluid/fluid_service.h"

namespace quobrel::fluid {

FluidService::FluidService(std::function<void()> wake) : wake_(std::move(wake)) {}
FluidService::~FluidService() = default;

std::shared_ptr<media::IGraph> FluidService::CreateGraph(std::string& why) {
    why = "no synthesizer yet";
    return nullptr;
}

void FluidService::Housekeeping() {}

}  // namespace quobrel::fluid
