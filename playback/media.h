#pragma once

#include <memory>
#include <string>
#include <utility>

namespace quobrel::media {

// Outcome of a media call: ok, or a short reason for the one caller who reports it.
struct Result {
    bool ok = true;
    std::string reason;

    static Result Ok() { return {}; }
    static Result Fail(std::string why) { return {false, std::move(why)}; }
    explicit operator bool() const { return ok; }
};

class IMediaControl {
public:
    virtual ~IMediaControl() = default;
    // Builds the graph for the MIDI file at path (UTF-8).
    virtual Result RenderFile(const std::string& path) = 0;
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
    // A new, empty graph, or nullptr with the reason in why.
    virtual std::shared_ptr<IGraph> CreateGraph(std::string& why) = 0;
};

}  // namespace quobrel::media
