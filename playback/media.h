#pragma once

#include <memory>
#include <string>

#include "playback/result.h"

namespace quobrel::media {

using Result = quobrel::Result<>;

class IMediaControl {
public:
    virtual ~IMediaControl() = default;
    // Builds the graph for the MIDI file at path (UTF-8).
    virtual Result RenderFile(const std::string& path) = 0;
    // What the sound server shows for the graph while it plays (a mixer's
    // name for the stream): the signal's label. Before Run.
    virtual void SetTitle(const std::string& title) = 0;
    // Starts playback and returns at once.
    virtual Result Run() = 0;
    // Stops playback; the position stays where it was.
    virtual void Stop() = 0;
};

class IMediaPosition {
public:
    virtual ~IMediaPosition() = default;
    // Seconds.
    virtual double Duration() const = 0;
    virtual double CurrentPosition() const = 0;
};

// One playback graph. It is released when the last reference to either
// interface goes, and falls silent then.
class IGraph : public IMediaControl, public IMediaPosition {};

class IMediaService {
public:
    virtual ~IMediaService() = default;
    // A new, empty graph.
    virtual quobrel::Result<std::shared_ptr<IGraph>> CreateGraph() = 0;
};

}  // namespace quobrel::media
