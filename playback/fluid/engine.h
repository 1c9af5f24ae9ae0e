#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "playback/fluid/cue.h"
#include "playback/fluid/fluid_service.h"
#include "playback/fluid/output.h"
#include "playback/fluid/output_slot.h"
#include "playback/fluid/player.h"
#include "playback/fluid/synth.h"

namespace quobrel::fluid {

// What an engine is made of: the program's options, its outputs, and what
// tests put in place of the machine's own (playback/fluid/testing.h).
struct EngineSetup {
    FluidService::Options options;
    OutputFactory open;
    // Seconds on a steady clock, by which a silent file's position, a slow
    // open and a server that stopped answering are judged; empty: the machine's.
    std::function<double()> clock;
    // After every pass of the engine's thread, with the time that pass read.
    std::function<void(double now)> passed;
    // An output is opened once the SoundFont has loaded, to rest until the
    // first Play, where its server is slow to open one at the Play (PipeWire):
    // the program's own outputs; a test's open only for its Plays.
    bool prepare = false;
};

// Playback behind the graphs. Who does what:
//  - The window's thread names the files to play (Prepare), plays and stops
//    them, and reads their positions. None of its calls waits for the disk, a
//    sound server or an output.
//  - The reading thread (Read) loads the SoundFont, then reads each file named
//    in turn and loads the instruments it plays; it starts a file played while
//    it was read. It gives back the instruments no file uses, once no file
//    is rendered short of its end.
//  - The engine's thread (Run) sleeps until it has something to do, woken by
//    the others or by a deadline: it takes an output that has opened, gives up
//    on one too slow to open or whose server died or hangs (its server is
//    looked at twice a second; the file wanted then goes on silently and is
//    reported failed), fails a Play that has waited for the SoundFont as long
//    as an open may, frees the files no audio thread can reach, asks for the
//    instruments they used to be given back, tells the output the name of
//    what plays, closes the output once the player is idle (and says so:
//    silent; an output whose server is slow to open a stream, PipeWire's,
//    rests instead and is not looked at until the next Play), joins outputs
//    that have closed, and makes every report.
//  - Each output (OutputSlot) opens and closes on a thread of its own; the
//    audio thread it pulls on runs only the player, through the slot's gate.
// What the threads share is guarded by one mutex that no one holds while
// waiting for the disk or a server (the engine's thread takes none while it
// reports). Two short waits remain under it: the stream's new name is handed
// to its main loop under that loop's lock, which it holds while it renders a
// burst (a few ms; only when another signal plays on the open stream), and a
// Play with no output open silences the synthesizer, whose own lock the
// reading thread may hold while it loads instruments.
class Engine {
public:
    explicit Engine(EngineSetup setup);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // --- the window's thread ------------------------------------------------
    // Why the SoundFont could not be loaded; ok while it loads and once it has.
    Result<> LoadFailure() const;
    // A cue for the file at path, read and made ready to play on the reading thread.
    std::shared_ptr<Cue> Prepare(const std::string& path);
    // Plays the cue once it is ready (at once if it is), opening an output
    // unless one is open or opening; a cue that cannot be read is reported failed.
    void Play(const std::shared_ptr<Cue>& cue);
    void Stop(Cue* cue, bool release);
    // Seconds. A cue still being read has not moved and has no end yet (an
    // infinite duration); one that could not be read is over (both 0).
    double Position(const Cue& cue) const;
    double Duration(const Cue& cue) const;
    // The graphs that exist now.
    std::atomic<int> graphs{0};

    // --- the engine's thread ------------------------------------------------
    // Starts the reading thread, and returns once quit and that thread has
    // ended too.
    void Run();

    // Any thread. From its return on nothing is reported (a report under way
    // is waited for), what plays fades, and both threads end: the engine's
    // once its outputs have ended (at most 50 ms for the fade, then 80 ms).
    void Quit();

    // --- for tests and measurements (playback/fluid/testing.h) --------------
    double SampleRate() const { return options_.sample_rate; }
    bool OutputOpen() const;
    // Asks the open output's server, 50 ms at the most.
    double OutputLatency() const;
    // Of the open output; 0 when none is.
    std::uint64_t OutputUnderruns() const;
    // The engine's thread looks at once (a test's clock has moved).
    void Look();
    // What the reading thread holds while it loads or gives back instruments.
    std::mutex& Instruments() { return synth_.pinning(); }
    // The SoundFont's load, once done.
    const std::shared_future<Result<>>& loaded() const { return loaded_; }

private:
    class Bell;  // wakes the engine's thread; outlives it with the slots' threads
    struct Report {
        std::string path;
        Result<> why;
    };

    double Now() const;
    // The steps of a pass, with mutex_.
    void LookAtOutput(double now, std::vector<Report>& reports);
    void NameWhatPlays();
    void FailPlaysWaitingForTheLoad(double now, std::vector<Report>& reports);
    void LetGoOfUnreachableCues(std::vector<std::shared_ptr<Cue>>& gone);
    void PrepareOutput();
    bool CloseIdleOutput(double now);
    void JoinClosedOutputs();
    std::optional<double> NextDeadline() const;
    // The reading thread's.
    void Read();
    // Without mutex_.
    void Deliver(const std::vector<Report>& reports, bool fell_silent);
    void GiveBackInstruments();
    void EndOutputs(std::uint64_t faded);

    // With mutex_.
    void Finish(const std::shared_ptr<Cue>& cue, Result<> read);
    void Start(const std::shared_ptr<Cue>& cue);
    void StartSlot(bool prepare);
    void Kick();
    void Retire();
    void GoOnSilently(const Result<>& why, std::vector<Report>& reports);
    void FreezeSilent();

    const FluidService::Options options_;
    const OutputFactory open_;
    const std::function<double()> clock_;
    const std::function<void(double)> passed_;
    const bool prepare_;
    const std::shared_ptr<Bell> bell_;
    Synth synth_;
    Player player_;
    std::promise<Result<>> loading_;
    std::shared_future<Result<>> loaded_;

    mutable std::mutex mutex_;  // guards what follows
    std::condition_variable to_read_;
    enum class Load { kLoading, kLoaded, kFailed } load_ = Load::kLoading;
    Result<> load_failure_ = Result<>::Ok();
    std::deque<std::weak_ptr<Cue>> reading_;  // named, not read yet
    bool give_back_ = false;  // instruments may have been let go of
    std::unique_ptr<OutputSlot> current_;
    std::vector<std::unique_ptr<OutputSlot>> closing_;
    Cue* wanted_ = nullptr;  // the cue played last and not stopped, read or not
    double wanted_at_ = 0;   // when
    Cue* silent_ = nullptr;  // a cue that goes on without sound
    bool prepared_ = false;   // an output was opened ahead of the first Play
    bool preparing_ = false;  // ... and has not been looked at open
    bool resting_ = false;    // the current output rests until the next Play
    std::string title_;      // of the cue the player was told to play last
    std::vector<Report> reports_;  // to be made by the engine's thread
    bool quitting_ = false;
    std::uint64_t quit_serial_ = 0;

    std::mutex report_mutex_;  // held while reporting
    bool reporting_ = true;    // until Quit
};

// The engine and its thread, for the service that makes its graphs.
class EngineHost {
public:
    explicit EngineHost(EngineSetup setup);
    // Quits, then waits for the engine's thread up to the bound FluidService
    // states: joined if it has ended, or else left to end by itself, the
    // engine then its to destroy.
    ~EngineHost();
    EngineHost(const EngineHost&) = delete;
    EngineHost& operator=(const EngineHost&) = delete;

    Result<std::shared_ptr<media::IGraph>> CreateGraph();
    // Waits up to the seconds given, even once the host is gone, for the
    // engine to be destroyed: true once it is.
    std::function<bool(double seconds)> Gone() const;
    Engine& engine() { return *engine_; }
    const Engine& engine() const { return *engine_; }

private:
    struct Ending;  // shared with the engine's thread
    std::shared_ptr<Engine> engine_;
    std::shared_ptr<Ending> ending_;
    std::thread thread_;
};

}  // namespace quobrel::fluid
