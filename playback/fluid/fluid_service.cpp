#include "playback/fluid/fluid_service.h"

#include <algorithm>
#include <atomic>

#include "playback/fluid/engine.h"

namespace quobrel::fluid {

namespace {

std::atomic<int> g_live_graphs{0};

// A graph: one cue, played by the process's one engine.
class FluidGraph final : public media::IGraph {
public:
    explicit FluidGraph(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) { ++g_live_graphs; }
    ~FluidGraph() override {
        if (cue_) engine_->Stop(cue_.get(), true);
        --g_live_graphs;
    }

    media::Result RenderFile(const std::string& path) override {
        if (cue_) return media::Result::Fail("a file is already rendered");
        return engine_->Prepare(path, cue_);
    }
    media::Result Run() override {
        if (!cue_) return media::Result::Fail("no file rendered");
        engine_->EnsureOutput();
        engine_->Play(cue_);
        return media::Result::Ok();
    }
    void Stop() override {
        if (cue_) engine_->Stop(cue_.get(), false);
    }
    double Duration() const override { return cue_ ? double(cue_->end_frame) / engine_->SampleRate() : 0.0; }
    double CurrentPosition() const override { return cue_ ? engine_->Position(*cue_) : 0.0; }

private:
    std::shared_ptr<Engine> engine_;
    std::shared_ptr<Cue> cue_;
};

}  // namespace

FluidService::FluidService(Options options) : engine_(std::make_shared<Engine>(std::move(options))) {}

FluidService::~FluidService() = default;

Result<std::shared_ptr<media::IGraph>> FluidService::CreateGraph() {
    engine_->Housekeeping();
    if (media::Result r = engine_->Ready(); !r) return Result<std::shared_ptr<media::IGraph>>::Fail(r.reason);
    engine_->EnsureOutput();
    return Result<std::shared_ptr<media::IGraph>>::Ok(std::make_shared<FluidGraph>(engine_));
}

void FluidService::Housekeeping() { engine_->Housekeeping(); }

int FluidService::LiveGraphs() { return g_live_graphs.load(); }

double FluidService::SampleRate() const { return engine_->SampleRate(); }

bool FluidService::OutputOpen() const { return engine_->OutputOpen(); }

double FluidService::OutputLatency() const { return engine_->OutputLatency(); }

}  // namespace quobrel::fluid
