#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "playback/fluid/output.h"

namespace quobrel::fluid {

class Player;

// Between an output's thread and the player. Once shut, an output that
// lingers (a stuck device holding its thread) renders silence and touches
// nothing of the player's.
class Gate {
public:
    explicit Gate(Player* player) : player_(player) {}
    static bool Render(void* self, int frames, float* left, float* right, BlockTiming* timing);
    // Returns once no render through the gate runs or will: at most one
    // block's render, which never waits.
    void Shut();

private:
    Player* player_;
    std::atomic<bool> open_{true};
    std::atomic<int> inside_{0};
};

// A sound server that takes longer than this to open a stream is taken to be
// hung: Play fails rather than leave the user waiting. A Play that waits for
// the sound engine to load waits no longer either.
inline constexpr double kOpenTimeout = 1.5;

// One output from its open to its end. A thread of its own opens it, keeps
// it while it plays and destroys it once told to, so that neither an open
// that never returns nor a close stuck in its device holds anyone up. It is
// made with the engine's lock held, on any thread; from then on its state
// moves only under that lock: at each look, on the engine's thread, and at
// Close (there, or when a Play finds an output at rest dead):
//
//   Opening --opened--> Open --Close--> Closing
//      | failed, too slow  | died, stopped answering
//      +-------------------+--> GivenUp (failure kept) --Close--> Closing
//
// Once Closing, it touches nothing of the engine's: its thread owns what it
// still uses, and ends by itself when the output is gone.
class OutputSlot {
public:
    enum class State { kOpening, kOpen, kGivenUp, kClosing };

    // wake: from the slot's thread, once its open is done and once it has
    // ended; it must stay callable as long as the thread may run.
    OutputSlot(const OutputFactory& open, const OutputRequest& request, Player& player, std::function<void()> wake,
               double now);
    // Closes it; its thread is joined if it has ended, or else left to end by itself.
    ~OutputSlot();
    OutputSlot(const OutputSlot&) = delete;
    OutputSlot& operator=(const OutputSlot&) = delete;

    State state() const { return state_; }
    // Why it was given up.
    const Result<>& failure() const { return failure_; }

    // Opening: takes the open output, or gives up on an open that failed or
    // has taken longer than a sound server that answers would. Open: gives up
    // on an output whose server died or has not answered for
    // kUnansweredSeconds of running time.
    void Look(double now);
    // When it is next to be looked at whatever happens meanwhile (its thread
    // wakes the engine's when the open is done, and when it has ended): the
    // end of an open's time, or an open output's next look at its server.
    double NextLook() const;
    // The gate shuts at once and an open under way is cancelled; the slot's
    // thread then destroys the output.
    void Close();
    // Its thread has ended.
    bool Ended() const;
    // While open, else null.
    Output* output() const { return state_ == State::kOpen ? output_ : nullptr; }

private:
    struct Shared;
    void GiveUp(Result<> why);

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
    State state_ = State::kOpening;
    Result<> failure_ = Result<>::Ok();
    Output* output_ = nullptr;
    double open_started_ = 0;
    // Whether the open output's server answers, counted in running time.
    std::uint64_t answers_seen_ = 0;
    double last_look_ = 0;
    double unanswered_ = 0;
};

}  // namespace quobrel::fluid
