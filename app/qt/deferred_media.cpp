#include "app/qt/deferred_media.h"

#include <dlfcn.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace quobrel {

struct DeferredMedia::Load {
    std::string path;
    MediaModuleHooks hooks;
    // Guards what follows, and the graphs made while it loads; held only to
    // look, to set, or to hand those graphs on to the engine's.
    std::mutex mutex;
    bool started = false;
    bool done = false;
    bool abandoned = false;
    std::string why;  // empty once the service is open
    std::unique_ptr<media::IMediaService> service;
    std::vector<std::weak_ptr<PendingGraph>> pending;  // made while it loads
};

namespace {

using Steady = std::chrono::steady_clock;
// A Play taken while the module loads waits for it as long as an output's
// open may take, and fails then.
constexpr auto kLongestWait = std::chrono::milliseconds(1500);

// On the loading thread: the module's entry, or why it cannot be used.
std::string FindEntry(const std::string& path, const MediaModuleEntry*& entry) {
    // Bound now, so the audio thread never resolves a symbol.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        return "cannot load the sound engine: " + std::string(why ? why : path);
    }
    // The module stays loaded for good: its libraries may hold threads and handlers.
    auto find = reinterpret_cast<MediaModuleEntryFunction>(dlsym(handle, kMediaModuleEntry));
    if (!find) return "cannot load the sound engine: " + path + " has no " + kMediaModuleEntry;
    entry = find();
    if (!entry || entry->interface_version != kMediaInterfaceVersion || !entry->open || !entry->export_file)
        return "cannot load the sound engine: " + path + " speaks interface " +
               std::to_string(entry ? entry->interface_version : 0) + ", not " + std::to_string(kMediaInterfaceVersion);
    return {};
}

}  // namespace

// A graph made while the module loads: it takes what it is told, and hands
// it on to a graph of the engine's as soon as the module is there (the
// loading thread does, as it opens the service). Until then it has not moved,
// and its file has no end yet; a Play that has waited longer than an output's
// open may take, or whose engine could not be loaded, is told failed, and the
// graph is then over. Guarded by the load's mutex, which no one holds while
// waiting for anything; the graph it hands on to is called under it.
class DeferredMedia::PendingGraph final : public media::IGraph {
public:
    explicit PendingGraph(std::shared_ptr<Load> load) : load_(std::move(load)) {}

    media::Result RenderFile(const std::string& path) override {
        std::lock_guard lock(load_->mutex);
        if (rendered_) return media::Result::Fail("a file is already rendered");
        if (path.empty()) return media::Result::Fail(Problem::kFileMissing, "no file name");
        rendered_ = true;
        path_ = path;
        return Update() ? real_->RenderFile(path) : media::Result::Ok();
    }
    void SetTitle(const std::string& title) override {
        std::lock_guard lock(load_->mutex);
        title_ = title;
        if (Update()) real_->SetTitle(title);
    }
    media::Result Run() override {
        std::lock_guard lock(load_->mutex);
        if (!rendered_) return media::Result::Fail("no file rendered");
        running_ = true;
        run_at_ = Steady::now();
        if (Update()) return real_->Run();
        Tell();
        return media::Result::Ok();
    }
    void Stop() override {
        std::lock_guard lock(load_->mutex);
        running_ = false;
        if (Update()) real_->Stop();
    }
    double Duration() const override {
        std::lock_guard lock(load_->mutex);
        if (Update()) return real_->Duration();
        return over_ ? 0.0 : std::numeric_limits<double>::infinity();
    }
    double CurrentPosition() const override {
        std::lock_guard lock(load_->mutex);
        return Update() ? real_->CurrentPosition() : 0.0;
    }

    // With the load's mutex: true once handed on.
    bool Update() const {
        if (real_) return true;
        if (over_) return false;
        if (!load_->done) {
            if (running_ && Steady::now() - run_at_ >= kLongestWait)
                Over(Problem::kEngineLoading, "the sound engine is still loading");
            return false;
        }
        if (!load_->service) {
            Over(Problem::kNoEngine, load_->why.empty() ? "the sound engine was not opened" : load_->why);
            return false;
        }
        Result<std::shared_ptr<media::IGraph>> created = load_->service->CreateGraph();
        if (!created) {
            Over(created.problem(), created.reason());
            return false;
        }
        real_ = created.value();
        if (rendered_ && !real_->RenderFile(path_)) return true;
        if (!title_.empty()) real_->SetTitle(title_);
        if (running_) (void)real_->Run();
        return true;
    }

private:
    void Over(Problem problem, const std::string& why) const {
        over_ = true;
        problem_ = problem;
        why_ = why;
        Tell();
    }
    // A graph that is over and was started is told failed, once.
    void Tell() const {
        if (!over_ || !running_ || told_) return;
        told_ = true;
        if (load_->hooks.failed) load_->hooks.failed(path_, problem_, why_);
    }

    std::shared_ptr<Load> load_;
    std::string path_, title_;
    bool rendered_ = false;
    bool running_ = false;
    Steady::time_point run_at_{};
    mutable bool over_ = false;
    mutable bool told_ = false;
    mutable Problem problem_ = Problem::kNone;
    mutable std::string why_;
    mutable std::shared_ptr<media::IGraph> real_;
};

DeferredMedia::DeferredMedia(std::string module_path, MediaModuleHooks hooks) : load_(std::make_shared<Load>()) {
    load_->path = std::move(module_path);
    load_->hooks = std::move(hooks);
}

DeferredMedia::~DeferredMedia() {
    std::unique_lock lock(load_->mutex);
    load_->abandoned = true;
    std::unique_ptr<media::IMediaService> service = std::move(load_->service);
    lock.unlock();
    service.reset();  // silences what plays, within 150 ms
}

void DeferredMedia::Start() {
    {
        std::lock_guard lock(load_->mutex);
        if (load_->started) return;
        load_->started = true;
    }
    std::thread([load = load_] {
        const MediaModuleEntry* entry = nullptr;
        std::string why = FindEntry(load->path, entry);
        bool abandoned = false;
        {
            std::lock_guard lock(load->mutex);
            abandoned = load->abandoned;
        }
        // Opened outside the lock, which a graph made meanwhile takes on the window's thread.
        std::unique_ptr<media::IMediaService> service;
        if (why.empty() && !abandoned) {
            service.reset(entry->open(load->hooks));
            if (!service) why = "cannot start the sound engine";
        }
        std::vector<std::shared_ptr<PendingGraph>> pending;
        std::unique_lock lock(load->mutex);
        if (!load->abandoned) load->service = std::move(service);
        load->why = std::move(why);
        load->done = true;
        // The graphs made meanwhile go on at once, on the engine's graphs.
        for (const std::weak_ptr<PendingGraph>& g : load->pending)
            if (std::shared_ptr<PendingGraph> graph = g.lock()) {
                graph->Update();
                pending.push_back(std::move(graph));
            }
        load->pending.clear();
        lock.unlock();
        pending.clear();  // perhaps the last of one, outside the lock
        service.reset();  // abandoned: the program ends
    }).detach();
}

Result<std::shared_ptr<media::IGraph>> DeferredMedia::CreateGraph() {
    Start();
    std::unique_lock lock(load_->mutex);
    if (!load_->done) {
        auto graph = std::make_shared<PendingGraph>(load_);
        load_->pending.push_back(graph);
        return Result<std::shared_ptr<media::IGraph>>::Ok(std::move(graph));
    }
    if (!load_->why.empty()) return Result<std::shared_ptr<media::IGraph>>::Fail(Problem::kNoEngine, load_->why);
    media::IMediaService* service = load_->service.get();
    lock.unlock();
    return service->CreateGraph();
}

bool DeferredMedia::Loading() const {
    std::lock_guard lock(load_->mutex);
    return load_->started && !load_->done;
}

Result<const MediaModuleEntry*> LoadMediaModule(const std::string& path) {
    const MediaModuleEntry* entry = nullptr;
    if (std::string why = FindEntry(path, entry); !why.empty())
        return Result<const MediaModuleEntry*>::Fail(Problem::kNoEngine, why);
    return Result<const MediaModuleEntry*>::Ok(entry);
}

std::string MediaModulePath(const std::string& program_folder, const std::string& installed_from_bin) {
    const std::string beside = program_folder + "/" + kMediaModuleFile;
    std::error_code ec;
    if (std::filesystem::exists(beside, ec)) return beside;
    return program_folder + "/" + installed_from_bin + "/" + kMediaModuleFile;
}

}  // namespace quobrel
