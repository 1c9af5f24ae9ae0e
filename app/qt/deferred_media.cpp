#include "app/qt/deferred_media.h"

#include <dlfcn.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace quobrel {

struct DeferredMedia::Load {
    std::string path;
    MediaModuleHooks hooks;
    std::mutex mutex;  // guards what follows
    std::condition_variable finished;
    bool started = false;
    bool done = false;
    bool abandoned = false;
    std::string why;  // empty once the service is open
    std::unique_ptr<media::IMediaService> service;
};

namespace {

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

DeferredMedia::DeferredMedia(std::string module_path, MediaModuleHooks hooks) : load_(std::make_shared<Load>()) {
    load_->path = std::move(module_path);
    load_->hooks = std::move(hooks);
}

DeferredMedia::~DeferredMedia() {
    std::unique_lock lock(load_->mutex);
    load_->abandoned = true;
    std::unique_ptr<media::IMediaService> service = std::move(load_->service);
    lock.unlock();
    service.reset();  // silences what plays, within 100 ms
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
        {
            std::lock_guard lock(load->mutex);
            if (why.empty() && !load->abandoned) {
                load->service.reset(entry->open(load->hooks));
                if (!load->service) why = "cannot start the sound engine";
            }
            load->why = std::move(why);
            load->done = true;
        }
        load->finished.notify_all();
    }).detach();
}

Result<std::shared_ptr<media::IGraph>> DeferredMedia::CreateGraph() {
    Start();
    std::unique_lock lock(load_->mutex);
    load_->finished.wait(lock, [this] { return load_->done; });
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
