#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "playback/fluid/cue.h"
#include "playback/fluid/fluid_service.h"
#include "playback/fluid/output.h"
#include "playback/fluid/player.h"
#include "playback/fluid/synth.h"

namespace quobrel::fluid {

// The window's side of playback: loads the synthesizer in the background,
// prepares cues, opens the output on a thread of its own and watches it, and
// keeps a cue's clock running when it cannot be heard. Every call belongs to
// the window's thread and returns without waiting for the sound server.
class Engine {
public:
    explicit Engine(FluidService::Options options);
    ~Engine();

    media::Result Ready();
    // Makes sure an output is open or opening. A failure to open is reported
    // later, by CheckOutput, for the file that was to play then.
    void EnsureOutput();
    // At every position poll and housekeeping: takes an output that has
    // opened, gives up on one that takes too long, and lets the wanted file
    // go on silently when its output cannot be had or has died, so that no
    // melody outlives its sound.
    void CheckOutput();
    media::Result Prepare(const std::string& path, std::shared_ptr<Cue>& out);
    void Play(const std::shared_ptr<Cue>& cue);
    void Stop(Cue* cue, bool release) { player_.Stop(cue, release); }
    // Closes an idle output, and frees what the audio thread let go.
    void Housekeeping();

    double SampleRate() const { return options_.sample_rate; }
    bool OutputOpen();
    double OutputLatency();

private:
    using Clock = std::chrono::steady_clock;

    void CloseOutput();
    void StartOpening();
    Result<std::unique_ptr<Output>> OpenFirstOutput();
    void GoOnSilently(const std::string& why);
    void AdvanceSilentClock();

    FluidService::Options options_;
    Synth synth_;
    std::shared_future<std::string> loaded_;
    Player player_;
    std::unique_ptr<Output> output_;

    // Opening an output, on a thread of its own.
    std::thread opener_;
    std::atomic<bool> cancel_open_{false};
    Clock::time_point open_started_;
    bool open_abandoned_ = false;  // window's thread
    std::mutex open_mutex_;        // guards the three below
    std::unique_ptr<Output> opened_;
    std::string open_why_;
    bool open_done_ = false;

    // A file that goes on silently, for want of an output.
    Cue* silent_ = nullptr;
    std::int64_t silent_from_ = 0;
    Clock::time_point silent_since_;
};

}  // namespace quobrel::fluid
