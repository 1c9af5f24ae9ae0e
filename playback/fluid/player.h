#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "playback/fluid/cue.h"
#include "playback/fluid/output.h"
#include "playback/fluid/synth.h"

namespace quobrel::fluid {

// Plays cues on the audio thread, as the window's thread commands.
//
// The audio thread never waits for the window's thread: it takes the latest
// command when the lock is free, or at its next block. While the reading
// thread holds the synthesizer's pinning lock (loading or giving back
// instruments) it only renders what sounds: the cue's events, its clock and
// the phases wait for the next block. Its phases (Draining,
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
//
// An output with a long queue tells when each block will be heard. What is
// rendered then runs far ahead of what is heard, so a command that changes
// what sounds (a Play, a Stop) is applied where the listener is: the block
// goes over what is queued, and what the listener hears there fades out from
// a copy of what was written (the synthesizer has gone on ahead), in place of
// FadeOut and Mute. A cue's position is what has been heard of it.
class Player {
public:
    // wake: called on the audio thread when a cue reaches its end. look: called
    // on the audio thread when the engine's thread has something to look at: a
    // command has been applied (cues it let go of may be freed), or the
    // silence after a fade has filled the output's buffer, or (an output that
    // tells when its blocks are heard) a wake or the idle moment has become
    // due. Neither may wait. Otherwise the engine's thread sees that the
    // player has become idle at its next look at the output.
    Player(Synth& synth, double sample_rate, std::function<void()> wake, std::function<void()> look);

    // --- the window's thread ------------------------------------------------
    void Play(const std::shared_ptr<Cue>& cue);
    // Stops cue if it is the one that plays. The first Stop of a cue that has
    // played to its end (the watch's) lets its last note ring out, unless
    // release; any other Stop, a second one during that ring-out included,
    // fades at once. now: on the steady clock, in seconds.
    void Stop(Cue* cue, bool release, double now);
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
    // has been silent long enough to close: with an output that tells when
    // its blocks are heard, heard so by now, which is from IdleAt on.
    bool Idle(double now) const;
    double IdleAt() const;
    bool Applied(std::uint64_t serial) const { return applied_.load() == serial; }
    // The audio thread has rendered since Reset, and has yet to apply the
    // latest command (its first render takes whatever is latest). Without
    // the lock, which the audio thread would then miss.
    bool CommandWaiting() const;
    // A file is rendered short of its end: a hold on the synthesizer now would
    // hold up its events and its clock (see HoldStill). With a long queue its
    // end may be heard up to two seconds later. Any thread.
    bool PlayingEvents() const { return playing_.load(std::memory_order_relaxed); }
    // A few silent blocks after a fade have pushed it through the output's
    // buffer, or (an output that tells) the last sound has been heard by now:
    // what is buffered is silence.
    bool OnlySilenceBuffered(double now) const {
        return silent_blocks_.load() >= kBlocksToFillBuffer && now >= audible_until_.load();
    }
    // The frame of cue the listener has heard by the time a block written
    // now over what is queued would be heard, as far as the output tells; or
    // else what has been rendered of it.
    std::int64_t HeardFrame(const Cue& cue, double now) const;
    // With an output that tells when its blocks are heard, a cue's end is
    // heard long after it was rendered: the moment the window is to be woken
    // for it (infinite when none is due), and the wake once it has come.
    double WakeAt() const { return wake_at_.load(std::memory_order_acquire); }
    void WakeIfDue(double now);
    // While no audio thread runs: a new output starts from silence and takes
    // the latest command afresh.
    void Reset();

    // --- the audio thread ---------------------------------------------------
    // Renders the next block; true when it is to be heard at once (see
    // RenderFunction): it starts a cue after silence that has filled the
    // output's buffer, or it fades out a melody not yet at its end, for a
    // Stop or another cue, or what rings on of one at a Stop; with an output
    // that tells when its blocks are heard, any command applied where the
    // listener is.
    static bool Pull(void* self, int frames, float* left, float* right, BlockTiming* timing);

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
    // The copy of what was written, by stream frame: more than any queue an
    // output keeps (2.97 s at 44.1 kHz).
    static constexpr std::int64_t kRingFrames = std::int64_t{1} << 17;

    bool Process(int frames, float* left, float* right, BlockTiming* timing);
    void TakeTimedCommand();
    void CutWhereHeard();
    void Place(int frames, const float* left, const float* right);
    void Advance(int frames, float* left, float* right);
    void HoldStill(int frames, float* left, float* right);
    void TakeCommand();
    void Enter(Phase phase);
    void SwitchToCommanded();
    void ResetChannels();
    int RenderPlaying(int n, float* l, float* r, int offset);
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
    std::atomic<std::uint64_t> commanded_{0};  // wanted_.serial, to read without the lock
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
    // When the last sound written will have been heard, on the steady clock
    // (an output that tells; else never later than now).
    std::atomic<double> audible_until_{-HUGE_VAL};
    std::atomic<double> wake_at_{HUGE_VAL};
    double again_at_ = HUGE_VAL;  // the engine's thread: the second wake due

    // Audio thread only.
    Command taken_;
    std::uint64_t seen_ = 0;
    Cue* active_ = nullptr;
    Phase phase_ = Phase::Silent;
    std::int64_t countdown_ = 0;     // frames left in Draining, FadeOut or Mute
    std::int64_t silent_frames_ = 0;  // frames Silent has lasted
    std::int64_t fade_frames_ = 1;
    bool cut_ = false;  // this block begins a fade of what sounded

    // Audio thread, with an output that tells its timing. The stream's frames
    // are numbered from its start; blocks follow at written_, or go over what
    // is queued at here_, the frame a block written now is heard at.
    BlockTiming* timing_ = nullptr;  // this block's, or null
    std::vector<float> ring_left_, ring_right_;  // what each stream frame holds, modulo kRingFrames
    std::int64_t written_ = 0;
    std::int64_t here_ = 0;
    std::int64_t block_at_ = 0;  // where this block goes
    bool rewind_ = false;        // this block goes over what is queued, at here_
    double origin_ = NAN;        // when stream frame 0 is heard
    std::int64_t fade_from_ = 0;  // FadeOut from the copy: the stream frame it reads next
    std::int64_t fade_limit_ = 0;  // ... and the first it never wrote
    bool fade_copy_ = false;
    std::vector<float> scratch_;  // the synthesizer's last buffered samples, discarded
};

}  // namespace quobrel::fluid
