#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quobrel::fluid {

// Pulls stereo audio from a render function on a thread of its own while it exists.
using RenderFunction = void (*)(void* data, int frames, float* left, float* right);

// An output that has not asked for audio for this long has stopped: its
// sound server hangs or is gone. Longer than a fresh device's first stall
// (a second or two), which is not a failure.
inline constexpr std::int64_t kStalledNs = 3'000'000'000;

class Output {
public:
    virtual ~Output() = default;
    // False once the sound server has gone away or stopped asking for audio.
    virtual bool Alive() const = 0;
    // Drops audio that is buffered but not yet heard (only silence, when called).
    virtual void Flush() {}
    // Seconds from a sample being rendered to its being heard, or a negative
    // number when the output cannot tell.
    virtual double Latency() { return -1.0; }
};

// Opens an output, on a thread that is not the window's; gives up, with the
// reason in why, when cancel turns true.
using OutputFactory = std::function<std::unique_ptr<Output>(RenderFunction render, void* data,
                                                            const std::atomic<bool>& cancel, std::string& why)>;

// A PulseAudio stream (PipeWire desktops serve it too) holding about 20 ms of
// audio, asked for in 10 ms pieces. hung: the server accepted the connection
// but did not answer in time, or cancel turned true.
std::unique_ptr<Output> OpenPulseOutput(double sample_rate, RenderFunction render, void* data,
                                        const std::atomic<bool>& cancel, std::string& why, bool& hung);

}  // namespace quobrel::fluid
