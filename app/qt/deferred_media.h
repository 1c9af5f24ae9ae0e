#pragma once

#include <future>
#include <memory>
#include <string>

#include "app/qt/media_module.h"

namespace quobrel {

// The media service of the program, loaded from its module on a thread of its
// own once Start is called (after the window's first frame). A graph asked for
// before then starts the load and waits for it.
class DeferredMedia final : public media::IMediaService {
public:
    DeferredMedia(std::string module_path, MediaModuleHooks hooks);
    ~DeferredMedia() override;
    DeferredMedia(const DeferredMedia&) = delete;
    DeferredMedia& operator=(const DeferredMedia&) = delete;

    // Starts loading the module; later calls do nothing.
    void Start();
    Result<std::shared_ptr<media::IGraph>> CreateGraph() override;
    // Forwards to the module once it is loaded.
    void Housekeeping();

private:
    std::string path_;
    MediaModuleHooks hooks_;
    // Empty once the module is loaded, otherwise why it is not.
    std::shared_future<std::string> loaded_;
    std::unique_ptr<MediaModule> module_;  // set by the loading thread before loaded_ is ready
};

}  // namespace quobrel
