#pragma once

#include <memory>
#include <string>

#include "app/qt/media_module.h"

namespace quobrel {

// The media service of the program, loaded from its module on a thread of its
// own once Start is called (after the window's first frame). A graph asked for
// before then starts the load, and none waits for it: a graph made while the
// module loads takes what it is told and is handed on to a graph of the
// engine's as soon as the module is there; until then it has not moved and its
// file has no end yet. A Play whose module cannot be loaded is reported through
// the hooks' failed (from the loading thread), and so is one that the load
// keeps waiting longer than an output's open may take (1.5 s; from the
// window's thread, at the graph's next call); its graph is then over.
class DeferredMedia final : public media::IMediaService {
public:
    DeferredMedia(std::string module_path, MediaModuleHooks hooks);
    // Never waits for a load under way: it is left to end by itself, and
    // opens no service then.
    ~DeferredMedia() override;
    DeferredMedia(const DeferredMedia&) = delete;
    DeferredMedia& operator=(const DeferredMedia&) = delete;

    // Starts loading the module; later calls do nothing.
    void Start();
    Result<std::shared_ptr<media::IGraph>> CreateGraph() override;
    // A load is still under way. The process's exit would wait for it (it
    // holds the dynamic loader's lock), so a program that ends now must end
    // without the exit handlers.
    bool Loading() const;

private:
    struct Load;  // shared with the loading thread
    class PendingGraph;
    std::shared_ptr<Load> load_;
};

// Loads the module at path on the calling thread, for a caller that needs it
// at once and for all of its entry: the entry, or why it cannot be used.
Result<const MediaModuleEntry*> LoadMediaModule(const std::string& path);

// Where the module is: beside the executable (a build tree, a copied folder),
// or where the install put it, relative to the executable's folder.
std::string MediaModulePath(const std::string& program_folder, const std::string& installed_from_bin);

}  // namespace quobrel
