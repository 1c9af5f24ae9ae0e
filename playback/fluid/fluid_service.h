#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "playback/fluid/output.h"
#include "playback/media.h"

namespace quobrel::fluid {

class Engine;

// The media service over FluidSynth. One synthesizer per process, its
// SoundFont loaded once in the background at construction; graphs share it,
// and at most one of them sounds. The output stream is open only while
// something plays. What happens after a time (an open given up, a hung
// output, the idle close) happens on the engine's own thread: the window's
// side only runs, stops and reads positions.
class FluidService final : public media::IMediaService {
public:
    struct Options {
        // Called when a graph reaches its end (from the audio thread, or from
        // the engine's when its output's long queue has it heard later): the
        // window's thread may want to look at once.
        std::function<void()> wake;
        // Called from the engine's thread when a file that was started cannot
        // be heard after all: no output could be opened in time, or the
        // output died while it played. The file then goes on silently, its
        // position running on with the clock.
        std::function<void(const std::string& path, Problem problem, const std::string& why)> failed;
        // Called from the engine's thread when the output closes because what
        // played has rung out and silence has followed: nothing more is to be
        // heard. A player without a window returns then.
        std::function<void()> silent;
        // Empty: the system's General MIDI SoundFont.
        std::string soundfont;
        // Names of outputs (see NamedOutputs), tried in order until one opens.
        std::vector<std::string> outputs{"pulseaudio", "alsa"};
        int period_size = 256;
        double sample_rate = 44100.0;
    };
    // What tests and measurements put in place of the machine's own; the
    // program leaves them empty.
    struct Seams {
        // Opens the output instead of the named ones.
        OutputFactory output;
        // Seconds on a steady clock: what a silent file's position, a slow
        // open and a server that stopped answering are judged by.
        std::function<double()> clock;
        // After every pass of the engine's thread, and how often it passes
        // while it has an output.
        std::function<void()> passed;
        std::chrono::milliseconds pass_every{20};
    };

    explicit FluidService(Options options);
    FluidService(Options options, Seams seams);
    // Silences the output first; returns within 100 ms whatever the outputs
    // or the SoundFont's load are doing (what still runs then ends by itself).
    ~FluidService() override;
    FluidService(const FluidService&) = delete;
    FluidService& operator=(const FluidService&) = delete;

    Result<std::shared_ptr<media::IGraph>> CreateGraph() override;

    // For measurements and tests.
    double SampleRate() const;
    bool OutputOpen() const;
    // Seconds from rendering to hearing on the open output (asking its server,
    // 50 ms at the most); negative when unknown.
    double OutputLatency() const;
    // Graphs that exist now, in the whole process.
    static int LiveGraphs();

private:
    std::shared_ptr<Engine> engine_;
    std::thread thread_;  // the engine's
    std::future<void> ended_;
};

}  // namespace quobrel::fluid
