#include "app/qt/deferred_media.h"

#include <dlfcn.h>

#include <chrono>

namespace quobrel {

DeferredMedia::DeferredMedia(std::string module_path, MediaModuleHooks hooks)
    : path_(std::move(module_path)), hooks_(std::move(hooks)) {}

DeferredMedia::~DeferredMedia() {
    if (loaded_.valid()) loaded_.wait();
    // The module stays loaded: its libraries may still hold threads and handlers.
    module_.reset();
}

void DeferredMedia::Start() {
    if (loaded_.valid()) return;
    loaded_ = std::async(std::launch::async, [this]() -> std::string {
                  // Bound now, so the audio thread never resolves a symbol.
                  void* handle = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
                  if (!handle) {
                      const char* why = dlerror();
                      return "cannot load the sound engine: " + std::string(why ? why : path_);
                  }
                  auto open = reinterpret_cast<OpenMediaModuleFunction>(dlsym(handle, kOpenMediaModule));
                  if (!open) return "cannot load the sound engine: " + path_ + " has no " + kOpenMediaModule;
                  module_.reset(open(hooks_));
                  return module_ ? std::string() : "cannot start the sound engine";
              }).share();
}

Result<std::shared_ptr<media::IGraph>> DeferredMedia::CreateGraph() {
    Start();
    const std::string& why = loaded_.get();
    if (!why.empty()) return Result<std::shared_ptr<media::IGraph>>::Fail(why);
    return module_->CreateGraph();
}

void DeferredMedia::Housekeeping() {
    // Wakes and the watch's ticks before the module has loaded have nothing to look after.
    if (loaded_.valid() && loaded_.wait_for(std::chrono::seconds(0)) == std::future_status::ready && module_)
        module_->Housekeeping();
}

}  // namespace quobrel
