#pragma once

// What tests and measurements put in place of the machine's own, and what
// they read of the engine. The program never includes this header; it uses
// FluidService.

#include <functional>
#include <memory>
#include <mutex>

#include "playback/fluid/fluid_service.h"
#include "playback/fluid/output.h"

namespace quobrel::fluid {
class EngineHost;
}

namespace quobrel::fluid::testing {

struct Seams {
    // Opens the outputs; empty: the named ones of the options.
    OutputFactory output;
    // Seconds on a steady clock, by which a silent file's position, a slow
    // open and a server that stopped answering are judged; empty: the
    // machine's. A test that moves it calls Look.
    std::function<double()> clock;
    // After every pass of the engine's thread, with the time that pass read.
    std::function<void(double now)> passed;
    // An output opened ahead of the first Play, as the program's own are.
    bool prepare = false;
};

// FluidService, with the seams in place and the engine's state to read.
class Service final : public media::IMediaService {
public:
    explicit Service(FluidService::Options options = {}, Seams seams = {});
    ~Service() override;
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    Result<std::shared_ptr<media::IGraph>> CreateGraph() override;

    // Waits for the SoundFont's load, however long it takes: its result.
    Result<> AwaitLoad() const;
    double SampleRate() const;
    bool OutputOpen() const;
    // Seconds from rendering to hearing on the open output (asking its
    // server, 50 ms at the most); negative when unknown.
    double OutputLatency() const;
    // How often the open output's server ran out of sound; 0 with none open.
    std::uint64_t OutputUnderruns() const;
    // The service's graphs that exist now.
    int LiveGraphs() const;
    // The engine's thread takes a look at once, as at a deadline.
    void Look();
    // Holds the instruments as the reading thread does while it loads or
    // gives them back: the audio thread holds still until it is let go.
    std::unique_lock<std::mutex> HoldInstruments();
    // For a test that outlives the service: waits up to the seconds given for
    // its engine to be destroyed, on its own thread if it was left to end by
    // itself; true once it is.
    std::function<bool(double seconds)> Gone() const;

private:
    std::unique_ptr<EngineHost> host_;
};

}  // namespace quobrel::fluid::testing
