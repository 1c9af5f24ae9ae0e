#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "playback/media.h"

namespace quobrel::fluid {

class EngineHost;

// The media service over FluidSynth. One synthesizer per process, its
// SoundFont loaded in the background once, from construction on; graphs share
// it, and at most one of them sounds. No call waits for the disk, a sound
// server or an output: CreateGraph and RenderFile return at once, the file is
// read and its instruments loaded on a thread of the service's, and a Play
// starts as soon as they are (or the SoundFont is). Until a graph's file has
// been read its position is 0 and its duration infinite; a file that cannot
// be played is reported through failed once it is started, and its graph is
// then over (position and duration 0). The output stream is open only while
// something plays; where its server is slow to open one (PipeWire's), it is
// opened once the SoundFont has loaded and rests, corked, while nothing does.
class FluidService final : public media::IMediaService {
public:
    struct Options {
        // Called when a graph reaches its end (from the audio thread, or from
        // the engine's when its output's long queue has it heard later): the
        // window's thread may want to look at once.
        std::function<void()> wake;
        // Called from the service's own thread when a file that was started
        // cannot be heard: it cannot be read or played, the SoundFont could
        // not be loaded in the time an open may take, no output could be
        // opened in time, or the output died while it played. A file whose
        // sound stopped then goes on silently, its position running on with
        // the clock; one that could not be played is over. It must not call
        // the service.
        std::function<void(const std::string& path, Problem problem, const std::string& why)> failed;
        // Called from the engine's thread when the output closes because what
        // played has rung out and silence has followed: nothing more is to be
        // heard. A player without a window returns then.
        std::function<void()> silent;
        // Empty: the system's General MIDI SoundFont.
        std::string soundfont;
        // Names of outputs (see NamedOutputs), tried in order until one opens.
        std::vector<std::string> outputs{"pulseaudio", "alsa"};
        // Frames in a block: FluidSynth's own drivers are pulled in blocks of
        // it; the PulseAudio stream renders a block of it at once when a Play
        // or a Stop is to be heard, and otherwise what its server asks for.
        int period_size = 256;
        double sample_rate = 44100.0;
    };

    explicit FluidService(Options options);
    // Silences what plays and returns within 150 ms whatever the outputs or
    // the SoundFont's load are doing: nothing is reported once it has begun,
    // and the service's threads and its outputs' are joined, but for what is
    // stuck (an output that did not end in that time, the SoundFont or a file
    // still being read), which is left to end by itself and calls nothing.
    ~FluidService() override;
    FluidService(const FluidService&) = delete;
    FluidService& operator=(const FluidService&) = delete;

    // Fails only once the SoundFont has failed to load.
    Result<std::shared_ptr<media::IGraph>> CreateGraph() override;

private:
    std::unique_ptr<EngineHost> host_;
};

}  // namespace quobrel::fluid
