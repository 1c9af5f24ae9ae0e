#include "playback/fluid/fluid_service.h"

#include <atomic>
#include <chrono>
#include <future>

#include "playback/fluid/engine.h"

namespace quobrel::fluid {

namespace {

std::atomic<int> g_live_graphs{0};
// The longest the window's thread waits for the engine's thread to end.
constexpr auto kEndWait = std::chrono::milliseconds(100);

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
        Result<std::shared_ptr<Cue>> cue = engine_->Prepare(path);
        if (!cue) return media::Result::From(cue);
        cue_ = std::move(cue.value);
        return media::Result::Ok();
    }
    void SetTitle(const std::string& title) override {
        if (cue_) cue_->title = title;
    }
    media::Result Run() override {
        if (!cue_) return media::Result::Fail("no file rendered");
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

FluidService::FluidService(Options options) : FluidService(std::move(options), Seams{}) {}

FluidService::FluidService(Options options, Seams seams)
    : engine_(std::make_shared<Engine>(std::move(options), std::move(seams))) {
    // The thread keeps the engine for as long as it runs: it may outlive the service.
    std::promise<void> ended;
    ended_ = ended.get_future();
    thread_ = std::thread([engine = engine_, ended = std::move(ended)]() mutable {
        engine->Run();
        engine.reset();
        ended.set_value();
    });
}

FluidService::~FluidService() {
    engine_->Quit();
    // Run ends at once unless it is still loading the SoundFont.
    if (ended_.wait_for(kEndWait) == std::future_status::ready)
        thread_.join();
    else
        thread_.detach();
}

Result<std::shared_ptr<media::IGraph>> FluidService::CreateGraph() {
    if (Result<> r = engine_->Ready(); !r) return Result<std::shared_ptr<media::IGraph>>::From(r);
    return Result<std::shared_ptr<media::IGraph>>::Ok(std::make_shared<FluidGraph>(engine_));
}

int FluidService::LiveGraphs() { return g_live_graphs.load(); }

double FluidService::SampleRate() const { return engine_->SampleRate(); }

bool FluidService::OutputOpen() const { return engine_->OutputOpen(); }

double FluidService::OutputLatency() const { return engine_->OutputLatency(); }

}  // namespace quobrel::fluid
