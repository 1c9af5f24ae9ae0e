#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "playback/fluid/null_output.h"
#include "playback/fluid/output.h"
#include "playback/media.h"

namespace quobrel::fluid {

class Engine;

// The media service over FluidSynth. One synthesizer per process, its
// SoundFont loaded once in the background at construction; graphs share it,
// and at most one of them sounds. The output stream is open only while
// something plays.
class FluidService final : public media::IMediaService {
public:
    struct Options {
        // Called from the audio thread when a graph reaches its end or the
        // output falls idle, and from the opener's when an output has opened
        // or failed to; the window's thread should then run Housekeeping.
        std::function<void()> wake;
        // Empty: the system's General MIDI SoundFont.
        std::string soundfont;
        // Names of outputs (see Outputs()), tried in order until one opens.
        std::vector<std::string> outputs{"pulseaudio", "alsa"};
        // The "null" and "file" outputs: a test's control of them, their pace
        // (times a sound card's; 0: as fast as they can) and the file written.
        std::shared_ptr<NullOutputControl> null_control;
        double null_speed = 1.0;
        std::string file;
        // Called on the window's thread when a file that was started cannot
        // be heard after all: no output could be opened in time, or the
        // output died while it played. The file then goes on silently, its
        // position running on with the clock.
        std::function<void(const std::string& path, const std::string& why)> failed;
        // Opens the output instead of the named ones (tests).
        OutputFactory output;
        // Sees every block the audio thread renders (measurements only).
        std::function<void(const float* left, const float* right, int frames)> tap;
        int period_size = 256;
        double sample_rate = 44100.0;
        // Seconds on a steady clock (empty: std::chrono::steady_clock): what a
        // silent file's position, a slow open and a server that stopped
        // answering are judged by.
        std::function<double()> clock;
    };

    explicit FluidService(Options options);
    ~FluidService() override;
    FluidService(const FluidService&) = delete;
    FluidService& operator=(const FluidService&) = delete;

    Result<std::shared_ptr<media::IGraph>> CreateGraph() override;

    // At every tick of the window's watch and every wake: watches the output
    // (see Engine::Housekeeping), closes it when idle, and frees what the
    // audio thread let go.
    void Housekeeping();

    double SampleRate() const;
    // Whether an output is open, as the last Housekeeping found it.
    bool OutputOpen() const;
    // Seconds from rendering to hearing on the open output (asking its server,
    // 50 ms at the most); negative when unknown.
    double OutputLatency() const;

    // Graphs that exist now, in the whole process.
    static int LiveGraphs();

private:
    std::shared_ptr<Engine> engine_;
};

}  // namespace quobrel::fluid
