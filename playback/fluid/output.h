#pragma once

#include <memory>
#include <string>

namespace quobrel::fluid {

// Pulls stereo audio from a render function on a thread of its own while it exists.
using RenderFunction = void (*)(void* data, int frames, float* left, float* right);

class Output {
public:
    virtual ~Output() = default;
    // False once the sound server has gone away.
    virtual bool Alive() const = 0;
    // Drops audio that is buffered but not yet heard (only silence, when called).
    virtual void Flush() {}
    // Seconds from a sample being rendered to its being heard, or a negative
    // number when the output cannot tell.
    virtual double Latency() { return -1.0; }
};

// A PulseAudio stream (PipeWire desktops serve it too) holding about 20 ms of
// audio, asked for in 10 ms pieces.
std::unique_ptr<Output> OpenPulseOutput(double sample_rate, RenderFunction render, void* data, std::string& why);

}  // namespace quobrel::fluid
