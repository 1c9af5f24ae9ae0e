#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "playback/result.h"

namespace quobrel::fluid {

// When the block asked for will be heard, as an output that keeps a long
// queue reckons it: `now` on the steady clock (seconds since its epoch), and
// from then the seconds until the block's first frame is heard if it follows
// what is queued, and if it is written over what is queued instead. The
// render sets again when it could not take what it was told (another thread
// held what it needed): the output then asks for a block again soon, rather
// than at the server's next request, a second away.
struct BlockTiming {
    double now = 0;
    double queued = 0;
    double at_once = 0;
    bool again = false;
};

// Pulls stereo audio from a render function on a thread of its own while it
// exists. The render function returns true when the block it rendered is to
// be heard at once: a cue that starts after a stretch of silence long enough
// to fill the output's buffer, or the fade of a Stop. The output then writes
// it over what it still holds queued. Only the audio thread decides that, as
// it renders. timing: null from an output with a short queue (a sound card's
// or a driver's), which says nothing of when its blocks are heard.
using RenderFunction = bool (*)(void* data, int frames, float* left, float* right, BlockTiming* timing);

// How long an output may go without any answer from its sound server, counted
// in the program's own running time, before it is taken to hang. Longer than
// a fresh device's first stall (a second or two).
inline constexpr double kUnansweredSeconds = 3.0;

class Output {
public:
    virtual ~Output() = default;
    // False once the sound server has gone away (the connection failed).
    virtual bool Alive() const = 0;
    // Grows whenever the sound server shows it is there: it asks for audio, or
    // answers when asked. It goes on answering while its device is suspended
    // or slow; one that hangs (stopped, or stuck) does not.
    virtual std::uint64_t Answers() const = 0;
    // The player has something to be heard at once (a Play, a Stop): the
    // output renders its next block now rather than at its next request.
    // From any thread; it must not wait.
    virtual void Kick() {}
    // The engine lets go of the output, which its own thread destroys next:
    // its render gives silence from now on. It must not wait.
    virtual void Closing() {}
    // Nothing is to be heard for a while. True when the output stays open,
    // quiet, to be taken up again at once (Resume, then Kick): one whose
    // server takes longer to open a stream than a Play may wait; false when
    // the engine is to close it. Neither may wait.
    virtual bool Rest() { return false; }
    virtual void Resume() {}
    // What the sound server is to show for the stream (a mixer's name for it):
    // what plays now. From the engine's thread, often; it may wait for the
    // output's own thread to finish what it renders at once (with a long
    // queue, a burst of a second or more, a few ms), never for the server.
    virtual void Title(const std::string& title) { (void)title; }
    // Seconds from a sample being rendered to its being heard, or a negative
    // number when the output cannot tell. It may ask the server, but waits
    // for its answer 50 ms at the most.
    virtual double Latency() const { return -1.0; }
    // Once open, on the thread that opened it: asks real-time scheduling for
    // the thread that renders, where the system grants it (see
    // MakeRealtime), quietly. FluidSynth's own drivers see to theirs.
    virtual void GoRealtime() {}
    // For measurements: how often the server ran out of what was written.
    virtual std::uint64_t Underruns() const { return 0; }
};

// What an output is opened with; it may keep a copy.
struct OutputRequest {
    RenderFunction render = nullptr;
    void* data = nullptr;
    double sample_rate = 44100.0;
    // Frames in a block (see FluidService::Options).
    int period_size = 256;
    std::string title;  // what it plays first
    // Turns true when the engine gives up on the open. It lives as long as
    // the thread that opens.
    const std::atomic<bool>* cancel = nullptr;
    // Opened before anything is to be heard, to be at rest until a Play: an
    // output that would open as quickly at the Play declines.
    bool prepare = false;
};

// Opens an output, on a thread that is not the window's (nor the engine's).
using OutputFactory = std::function<Result<std::unique_ptr<Output>>(const OutputRequest& request)>;

// The outputs a user has, by name, tried in order until one opens:
// "pulseaudio" (PipeWire desktops serve it too), then "alsa" or another of
// FluidSynth's own drivers. After a server that does not answer at all, no
// later one is tried: ALSA's default device goes through the same server.
OutputFactory NamedOutputs(std::vector<std::string> names);

struct OpenAttempt {
    Result<std::unique_ptr<Output>> output;
    bool hung = false;      // the sound server did not answer at all
    bool declined = false;  // a prepare that would not pay
};
OpenAttempt OpenPulseOutput(const OutputRequest& request);
OpenAttempt OpenDriverOutput(const std::string& driver, const OutputRequest& request);

}  // namespace quobrel::fluid
