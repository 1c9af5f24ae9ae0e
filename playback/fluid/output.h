#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "playback/result.h"

struct _fluid_hashtable_t;

namespace quobrel::fluid {

// Pulls stereo audio from a render function on a thread of its own while it
// exists. The render function returns true when the block it rendered starts
// sound after a stretch of silence long enough to fill the output's buffer:
// the output may then write it over what it still holds queued, so that the
// sound starts now. Only the audio thread decides that, as it renders.
using RenderFunction = bool (*)(void* data, int frames, float* left, float* right);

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
    // The engine lets go of the output, which is destroyed next, perhaps on
    // another thread: its render gives silence from now on. It must not wait.
    virtual void Closing() {}
    // Seconds from a sample being rendered to its being heard, or a negative
    // number when the output cannot tell. It may ask the server, but waits
    // for its answer 50 ms at the most.
    virtual double Latency() const { return -1.0; }
};

class NullOutputControl;

// What an output is opened with. Everything but the render function is
// read only while it opens.
struct OutputRequest {
    RenderFunction render = nullptr;
    void* data = nullptr;
    double sample_rate = 44100.0;
    int period_size = 256;
    // Turns true when the engine gives up on the open.
    const std::atomic<bool>* cancel = nullptr;
    // FluidSynth's settings, for its own drivers.
    _fluid_hashtable_t* settings = nullptr;
    // The null and file outputs: their pace and remote control, and the file.
    std::shared_ptr<NullOutputControl> null_control;
    double null_speed = 1.0;
    std::string file;
};

// Opens an output on a thread that is not the window's. hung: the sound
// server did not answer at all (then no later entry, which may go through the
// same server, is tried).
using OpenOutput = Result<std::unique_ptr<Output>> (*)(const OutputRequest& request, bool& hung);

struct OutputEntry {
    const char* name;
    OpenOutput open;
};

// Every output, by name: "pulseaudio" (PipeWire desktops serve it too),
// "alsa" and FluidSynth's other drivers, and for tests "null" (no sound
// card: pulls at a sound card's pace) and "file" (the same, also writing
// what it pulls to a WAV file).
std::span<const OutputEntry> Outputs();
const OutputEntry* FindOutput(const std::string& name);

Result<std::unique_ptr<Output>> OpenPulseOutput(const OutputRequest& request, bool& hung);
Result<std::unique_ptr<Output>> OpenDriverOutput(const OutputRequest& request, bool& hung);
Result<std::unique_ptr<Output>> OpenNullOutput(const OutputRequest& request, bool& hung);
Result<std::unique_ptr<Output>> OpenFileOutput(const OutputRequest& request, bool& hung);

// A custom output (tests): opened instead of the named ones.
using OutputFactory = std::function<Result<std::unique_ptr<Output>>(const OutputRequest& request)>;

}  // namespace quobrel::fluid
