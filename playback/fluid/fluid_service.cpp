#include "playback/fluid/fluid_service.h"

#include <chrono>
#include <future>

#include "playback/fluid/engine.h"

namespace quobrel::fluid {

namespace {

// Once quit, the longest the service waits for its threads to end.
constexpr auto kEndWait = std::chrono::milliseconds(150);

// A graph: one cue, played by the process's one engine.
class FluidGraph final : public media::IGraph {
public:
    explicit FluidGraph(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) { ++engine_->graphs; }
    ~FluidGraph() override {
        if (cue_) engine_->Stop(cue_.get(), true);
        --engine_->graphs;
    }

    // Only names the file: the engine reads it on a thread of its own.
    media::Result RenderFile(const std::string& path) override {
        if (cue_) return media::Result::Fail("a file is already rendered");
        if (path.empty()) return media::Result::Fail(Problem::kFileMissing, "no file name");
        cue_ = engine_->Prepare(path);
        return media::Result::Ok();
    }
    media::Result Run() override {
        if (!cue_) return media::Result::Fail("no file rendered");
        engine_->Play(cue_);
        return media::Result::Ok();
    }
    void Stop() override {
        if (cue_) engine_->Stop(cue_.get(), false);
    }
    double Duration() const override { return cue_ ? engine_->Duration(*cue_) : 0.0; }
    double CurrentPosition() const override { return cue_ ? engine_->Position(*cue_) : 0.0; }

private:
    std::shared_ptr<Engine> engine_;
    std::shared_ptr<Cue> cue_;  // goes before the engine it was made by
};

// Runs body on a thread that keeps the engine while it runs; ended is set
// when it has.
std::thread Started(const std::shared_ptr<Engine>& engine, void (Engine::*body)(), std::future<void>& ended) {
    std::promise<void> done;
    ended = done.get_future();
    return std::thread([engine, body, done = std::move(done)]() mutable {
        ((*engine).*body)();
        done.set_value();
    });
}

}  // namespace

EngineHost::EngineHost(EngineSetup setup) : engine_(std::make_shared<Engine>(std::move(setup))) {
    run_ = Started(engine_, &Engine::Run, run_ended_);
    read_ = Started(engine_, &Engine::Read, read_ended_);
}

EngineHost::~EngineHost() {
    engine_->Quit();
    const auto deadline = std::chrono::steady_clock::now() + kEndWait;
    for (auto [thread, ended] : {std::pair{&run_, &run_ended_}, std::pair{&read_, &read_ended_}}) {
        if (ended->wait_until(deadline) == std::future_status::ready)
            thread->join();
        else
            thread->detach();
    }
}

Result<std::shared_ptr<media::IGraph>> EngineHost::CreateGraph() {
    if (Result<> load = engine_->LoadFailure(); !load) return Result<std::shared_ptr<media::IGraph>>::From(load);
    return Result<std::shared_ptr<media::IGraph>>::Ok(std::make_shared<FluidGraph>(engine_));
}

FluidService::FluidService(Options options) {
    EngineSetup setup;
    setup.open = NamedOutputs(options.outputs);
    setup.options = std::move(options);
    host_ = std::make_unique<EngineHost>(std::move(setup));
}

FluidService::~FluidService() = default;

Result<std::shared_ptr<media::IGraph>> FluidService::CreateGraph() { return host_->CreateGraph(); }

}  // namespace quobrel::fluid
