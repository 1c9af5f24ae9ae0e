#pragma once

#include <functional>
#include <memory>
#include <string>

#include "playback/media.h"

namespace quobrel::fluid {

class FluidService final : public media::IMediaService {
public:
    // wake is called from the audio thread when a graph reaches its end or the
    // output falls idle; the window's thread then runs Housekeeping.
    explicit FluidService(std::function<void()> wake);
    ~FluidService() override;

    std::shared_ptr<media::IGraph> CreateGraph(std::string& why) override;
    void Housekeeping();

private:
    std::function<void()> wake_;
};

}  // namespace quobrel::fluid
