#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "playback/fluid/cue.h"
#include "playback/fluid/synth.h"

namespace quobrel::fluid {

// Plays cues on the audio thread, as the window's thread commands.
//
// The audio thread never waits for the window's thread: it takes the latest
// command when the lock is free, or at its next block. While the window's
// thread holds the synthesizer's pinning lock it only renders what sounds:
// the cue's events, its clock and the phases wait for the next block. Its phases (Draining,
// FadeOut and Mute end with one countdown, in frames):
//
//   phase     sounds                     moves on when                   to
//   Silent    nothing                    a command to play a cue         Playing, channels reset
//                                        0.25 s of it                    Silent, and idle
//   Playing   the cue's events           a Stop at the cue's end         Draining (at most 3 s)
//                                        any other command               FadeOut
//   Draining  the last notes' release    no voice is left                Mute
//                                        a command, or its countdown     FadeOut
//   FadeOut   falling to silence (5 ms)  its countdown ends              Mute, all sounds off
//   Mute      discards the synthesizer's its countdown (128 frames)      Playing the commanded
//             last buffered samples      ends                            cue, or Silent
class Player {
public:
    // wake: called on the audio thread when a cue reaches its end. look: called
    // on the audio thread when the engine's thread has something to look at: a
    // command has been applied (cues it let go of may be freed), or the
    // silence after a fade has filled the output's buffer. Neither may wait.
    // That the player has become idle the engine's thread sees at its next
    // look at the output.
    Player(Synth& synth, double sample_rate, std::function<void()> wake, std::function<void()> look);

    // --- the window's thread ------------------------------------------------
    void Play(const std::shared_ptr<Cue>& cue);
    // Stops cue if it is the one that plays. The first Stop of a cue that has
    // played to its end (the watch's) lets its last note ring out, unless
    // release; any other Stop, a second one during that ring-out included,
    // fades at once.
    void Stop(Cue* cue, bool release);
    // Silences everything; returns the command's serial number.
    std::uint64_t StopAll();
    // The cue commanded to play, or null.
    Cue* Wanted();
    // Lets go of the cues that neither the latest command nor the audio thread
    // can reach: what the audio thread took at its last look at the commands,
    // and the cue it plays or fades. The caller frees them, outside any lock
    // the audio thread tries. Whether or not the output pulls (a stalled
    // device holds no cue but those).
    std::vector<std::shared_ptr<Cue>> LetGo();
    // Nothing is wanted, the audio thread has applied that, and the output
    // has been silent long enough to close.
    bool Idle() const;
    bool Applied(std::uint64_t serial) const { return applied_.load() == serial; }
    // A file is playing short of its end: a hold on the synthesizer now would
    // hold up its events and its clock (see HoldStill). Any thread.
    bool PlayingEvents() const { return playing_.load(std::memory_order_relaxed); }
    // A few silent blocks after a fade have pushed it through the output's
    // buffer: what is buffered now is silence.
    bool OnlySilenceBuffered() const { return silent_blocks_.load() >= kBlocksToFillBuffer; }
    // While no audio thread runs: a new output starts from silence and takes
    // the latest command afresh.
    void Reset();

    // --- the audio thread ---------------------------------------------------
    // Renders the next block; true when it is to be heard at once (see
    // RenderFunction): it starts a cue after silence that has filled the
    // output's buffer, or it fades out a melody not yet at its end, for a
    // Stop or another cue, or what rings on of one at a Stop.
    static bool Pull(void* self, int frames, float* left, float* right);

private:
    enum class Phase { Silent, Playing, Draining, FadeOut, Mute };
    // What the window's thread asks for. One copy under the lock, one the
    // audio thread took.
    struct Command {
        Cue* play = nullptr;
        Cue* ringing = nullptr;  // a cue whose last notes are let ring out, until a Stop cuts them
        std::uint64_t serial = 0;
        bool hush = false;  // silence now: a Stop, not a graph let go
    };
    static constexpr int kBlocksToFillBuffer = 3;

    bool Process(int frames, float* left, float* right);
    void Advance(int frames, float* left, float* right);
    void HoldStill(int frames, float* left, float* right);
    void TakeCommand();
    void Enter(Phase phase);
    void SwitchToCommanded();
    void ResetChannels();
    int RenderPlaying(int n, float* l, float* r);
    void Synthesize(int n, float* l, float* r);
    void Dispatch(const Cue::Event& e);
    void MarkApplied() {
        seen_ = taken_.serial;
        applied_.store(taken_.serial);
        if (look_) look_();
    }

    Synth& synth_;
    const double rate_;
    const std::function<void()> wake_;
    const std::function<void()> look_;

    mutable std::mutex mutex_;  // guards wanted_, keep_ and what the audio thread took
    Command wanted_;
    std::vector<std::shared_ptr<Cue>> keep_;  // alive while the audio thread may touch them
    // What the audio thread took at its last look at the commands.
    Cue* taken_play_ = nullptr;
    Cue* taken_ringing_ = nullptr;

    // Audio thread -> the other threads.
    std::atomic<Cue*> sounding_{nullptr};  // active_, stored after it changes
    std::atomic<bool> playing_{false};     // phase_ is Playing, short of the cue's end
    std::atomic<std::uint64_t> applied_{0};
    std::atomic<bool> idle_{false};
    std::atomic<int> silent_blocks_{0};  // blocks in a row that were wholly silent

    // Audio thread only.
    Command taken_;
    std::uint64_t seen_ = 0;
    Cue* active_ = nullptr;
    Phase phase_ = Phase::Silent;
    std::int64_t countdown_ = 0;     // frames left in Draining, FadeOut or Mute
    std::int64_t silent_frames_ = 0;  // frames Silent has lasted
    std::int64_t fade_frames_ = 1;
    bool cut_ = false;  // this block begins a fade of what sounded
};

}  // namespace quobrel::fluid
