#pragma once

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "playback/fluid/cue.h"
#include "playback/fluid/fluid_service.h"
#include "playback/fluid/output_slot.h"
#include "playback/fluid/player.h"
#include "playback/fluid/synth.h"

namespace quobrel::fluid {

// Playback behind the graphs. Who does what:
//  - The window's thread prepares cues (reading the file and pinning its
//    presets), plays and stops them, and reads positions. None of its calls
//    waits for a sound server or an output; Ready waits for the SoundFont's
//    load, and OutputLatency (measurements only) asks the server, 50 ms at
//    the most.
//  - The engine's own thread (Run) loads the SoundFont, then moves by itself
//    at least every 20 ms while an output exists, and when the end of a cue
//    rendered long before is heard (the window is woken then): it takes an output that has
//    opened, gives up on one too slow to open or whose server died or hangs
//    (the wanted cue then goes on silently and is reported failed), closes
//    the output once idle, joins outputs that have closed, frees the cues no
//    audio thread can touch and, with no output, gives back the presets no
//    cue uses.
//  - Each output (OutputSlot) opens and closes on a thread of its own; the
//    audio thread it pulls on runs only the player, through the slot's gate.
// The current slot, the slots closing and the silent cue are guarded by one
// mutex that no one holds while waiting for anything.
class Engine {
public:
    Engine(FluidService::Options options, FluidService::Seams seams);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // --- the window's thread ------------------------------------------------
    Result<> Ready();
    Result<std::shared_ptr<Cue>> Prepare(const std::string& path);
    // Starts an output unless one is open or opening.
    void Play(const std::shared_ptr<Cue>& cue);
    void Stop(Cue* cue, bool release);
    double Position(const Cue& cue) const;
    double SampleRate() const { return options_.sample_rate; }
    bool OutputOpen() const;
    double OutputLatency() const;

    // --- the engine's thread ------------------------------------------------
    void Run();

    // Any thread: silences at once what plays (waiting 50 ms at the most for
    // the fade to be rendered), closes the output, and tells Run to end. No
    // call is heard or reported after it.
    void Quit();

private:
    struct Bell;  // wakes the engine's thread; outlives it with the slots' threads
    double Now() const;
    void Pass(std::vector<Result<>>& failures, std::vector<std::string>& paths, bool& fell_silent);
    void StartSlot(bool prepare);
    void Kick();
    void Retire(std::unique_ptr<OutputSlot> slot);
    void GoOnSilently(const Result<>& why, std::vector<Result<>>& failures, std::vector<std::string>& paths);
    void FreezeSilent();

    const FluidService::Options options_;
    const FluidService::Seams seams_;
    const OutputFactory open_;
    const std::shared_ptr<Bell> bell_;
    Synth synth_;
    Player player_;
    std::promise<Result<>> loading_;
    std::shared_future<Result<>> loaded_;

    mutable std::mutex mutex_;  // guards what follows
    std::unique_ptr<OutputSlot> current_;
    std::vector<std::unique_ptr<OutputSlot>> closing_;
    Cue* silent_ = nullptr;  // a cue that goes on without sound
    bool resting_ = false;    // the current output rests until the next Play
    bool preparing_ = false;  // ... or was opened to, and has not been looked at open
    std::string title_;      // of the cue played last
    bool quitting_ = false;
};

}  // namespace quobrel::fluid
