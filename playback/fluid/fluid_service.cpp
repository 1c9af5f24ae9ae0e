#include "playback/fluid/fluid_service.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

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
    double Duration() const override { return cue_ ? engine_->Duration(*cue_) : 0.0; }
    double CurrentPosition() const override { return cue_ ? engine_->Position(*cue_) : 0.0; }

private:
    std::shared_ptr<Engine> engine_;
    std::shared_ptr<Cue> cue_;  // goes before the engine it was made by
};

}  // namespace

// Whether the engine's thread has ended, and the service's share of the
// engine when the service could not wait for it: the engine is then destroyed
// on that thread, which ran it, never beside its end on another.
struct EngineHost::Ending {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;   // the thread is through with the engine
    bool gone = false;   // the engine is destroyed
    std::shared_ptr<Engine> left;
};

EngineHost::EngineHost(EngineSetup setup)
    : engine_(std::make_shared<Engine>(std::move(setup))), ending_(std::make_shared<Ending>()) {
    thread_ = std::thread([engine = engine_, ending = ending_]() mutable {
        engine->Run();
        std::shared_ptr<Engine> left;
        {
            std::lock_guard lock(ending->mutex);
            ending->done = true;
            left = std::move(ending->left);
        }
        ending->ended.notify_all();
        if (!left) return;  // the service waited: it destroys the engine
        left.reset();
        engine.reset();
        {
            std::lock_guard lock(ending->mutex);
            ending->gone = true;
        }
        ending->ended.notify_all();
    });
}

EngineHost::~EngineHost() {
    engine_->Quit();
    std::unique_lock lock(ending_->mutex);
    if (ending_->ended.wait_for(lock, kEndWait, [this] { return ending_->done; })) {
        lock.unlock();
        thread_.join();
        engine_.reset();
        lock.lock();
        ending_->gone = true;
        lock.unlock();
        ending_->ended.notify_all();
        return;
    }
    ending_->left = std::move(engine_);
    lock.unlock();
    thread_.detach();
}

std::function<bool(double)> EngineHost::Gone() const {
    return [ending = ending_](double seconds) {
        std::unique_lock lock(ending->mutex);
        return ending->ended.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return ending->gone; });
    };
}

Result<std::shared_ptr<media::IGraph>> EngineHost::CreateGraph() {
    if (Result<> load = engine_->LoadFailure(); !load) return Result<std::shared_ptr<media::IGraph>>::From(load);
    return Result<std::shared_ptr<media::IGraph>>::Ok(std::make_shared<FluidGraph>(engine_));
}

FluidService::FluidService(Options options) {
    EngineSetup setup;
    setup.open = NamedOutputs(options.outputs);
    setup.prepare = true;
    setup.options = std::move(options);
    host_ = std::make_unique<EngineHost>(std::move(setup));
}

FluidService::~FluidService() = default;

Result<std::shared_ptr<media::IGraph>> FluidService::CreateGraph() { return host_->CreateGraph(); }

}  // namespace quobrel::fluid
