/*
 * Wraps an EngineHost for tests: the constructor turns options and seams into one EngineSetup, and
 * the other methods pass through to the host or its engine.
 */
#include "playback/fluid/testing.h"

#include "playback/fluid/engine.h"

namespace quobrel::fluid::testing {

Service::Service(FluidService::Options options, Seams seams) {
    EngineSetup setup;
    // Reads options.outputs, so it must come before options is moved from on the next line.
    setup.open = seams.output ? std::move(seams.output) : NamedOutputs(options.outputs);
    setup.options = std::move(options);
    setup.clock = std::move(seams.clock);
    setup.passed = std::move(seams.passed);
    setup.prepare = seams.prepare;
    host_ = std::make_unique<EngineHost>(std::move(setup));
}

// Defined here because the header only declares EngineHost, and unique_ptr needs the whole type to
// delete it.
Service::~Service() = default;

Result<std::shared_ptr<media::IGraph>> Service::CreateGraph() { return host_->CreateGraph(); }

Result<> Service::AwaitLoad() const { return host_->engine().loaded().get(); }

double Service::SampleRate() const { return host_->engine().SampleRate(); }

bool Service::OutputOpen() const { return host_->engine().OutputOpen(); }

double Service::OutputLatency() const { return host_->engine().OutputLatency(); }

std::uint64_t Service::OutputUnderruns() const { return host_->engine().OutputUnderruns(); }

int Service::LiveGraphs() const { return host_->engine().graphs.load(); }

void Service::Look() { host_->engine().Look(); }

std::unique_lock<std::mutex> Service::HoldInstruments() { return std::unique_lock(host_->engine().Instruments()); }

// To be called while the service lives, since host_ goes with it.
std::function<bool(double)> Service::Gone() const { return host_->Gone(); }

}  // namespace quobrel::fluid::testing
