#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "playback/fluid/cue.h"
#include "playback/fluid/fluid_service.h"
#include "playback/fluid/output.h"
#include "playback/fluid/player.h"
#include "playback/fluid/synth.h"

namespace quobrel::fluid {

// The window's side of playback: loads the synthesizer in the background,
// prepares cues, opens the output on a thread of its own and watches it, and
// keeps a cue's clock running when it cannot be heard. Every call belongs to
// the window's thread and returns without waiting for the sound server or
// the output (outputs open and close on threads of their own), but for three:
// Ready waits for the SoundFont's load, OutputLatency (for measurements) asks
// the server, 50 ms at the most, and the destructor waits for an open under
// way, which the sound server's own outputs give up within 10 ms of being told.
class Engine {
public:
    explicit Engine(FluidService::Options options);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    media::Result Ready();
    // Makes sure an output is open or opening. A failure to open is reported
    // later, at a look at the output, for the file that was to play then.
    void EnsureOutput();
    media::Result Prepare(const std::string& path, std::shared_ptr<Cue>& out);
    void Play(const std::shared_ptr<Cue>& cue);
    void Stop(Cue* cue, bool release);
    // At every tick of the window's watch and every wake-up: takes an output
    // that has opened; gives up on one that takes too long, has died or no
    // longer answers, and lets the wanted file go on silently then, so that
    // no melody outlives its sound; closes an idle output; frees what the
    // audio thread let go.
    void Housekeeping();

    // Queries: they change nothing (OutputLatency may ask the sound server,
    // 50 ms at the most).
    double Position(const Cue& cue) const;
    double SampleRate() const { return options_.sample_rate; }
    bool OutputOpen() const { return output_ != nullptr; }
    double OutputLatency() const { return output_ ? output_->Latency() : -1.0; }

    // Between an output's thread and the player. Once closed, an output that
    // lingers (a stuck device holding its thread) renders silence and
    // touches nothing of the player's.
    struct Gate {
        explicit Gate(Player* p) : player(p) {}
        static bool Render(void* self, int frames, float* left, float* right);
        // Returns once no render through the gate runs or will: at most one
        // block's render, which never waits.
        void Close();
        Player* player;
        std::atomic<bool> open{true};
        std::atomic<int> inside{0};
    };

private:
    double Now() const;
    void LookAtOutput();
    void TakeOutput(std::unique_ptr<Output> output);
    bool OutputHangs();
    void CloseOutput();
    void Retire(std::unique_ptr<Output> output, std::shared_ptr<Gate> gate);
    void JoinRetired(double wait_seconds);
    void StartOpening();
    Result<std::unique_ptr<Output>> OpenFirstOutput(const std::shared_ptr<Gate>& gate);
    void GoOnSilently(const std::string& why);
    void FreezeSilent();

    FluidService::Options options_;
    Synth synth_;
    std::shared_future<std::string> loaded_;
    Player player_;
    std::unique_ptr<Output> output_;
    std::shared_ptr<Gate> gate_;  // output_'s

    // Opening an output, on a thread of its own.
    std::thread opener_;
    std::atomic<bool> cancel_open_{false};
    std::shared_ptr<Gate> opening_gate_;
    double open_started_ = 0;
    bool open_abandoned_ = false;  // window's thread
    std::mutex open_mutex_;        // guards the three below
    std::unique_ptr<Output> opened_;
    std::string open_why_;
    bool open_done_ = false;

    // Closing outputs, each on a thread of its own.
    struct Retired {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Retired> retired_;

    // Whether the open output's server answers, counted in running time.
    std::uint64_t answers_seen_ = 0;
    double last_look_ = 0;
    double unanswered_ = 0;

    // A file that goes on silently, for want of an output: its position runs
    // on with the clock from where its sound stopped.
    Cue* silent_ = nullptr;
    std::int64_t silent_from_ = 0;
    double silent_since_ = 0;
};

}  // namespace quobrel::fluid
