#include "playback/fluid/player.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace quobrel::fluid {

namespace {
// General MIDI's controller defaults (after Reset All Controllers, which
// leaves bank, volume and pan alone): every file starts from these.
constexpr std::pair<int, int> kControllerDefaults[] = {
    {0, 0}, {32, 0}, {1, 0}, {7, 100}, {10, 64}, {11, 127}, {64, 0}, {65, 0}, {66, 0}, {67, 0},
    {98, 127}, {99, 127}, {100, 127}, {101, 127},  // no RPN or NRPN selected
};
constexpr double kFadeSeconds = 0.005;
constexpr double kDrainSeconds = 3.0;  // the longest a stopped melody's last note may ring
constexpr double kIdleSeconds = 0.25;  // silence before the output stream is closed
constexpr int kMuteFrames = 128;       // the synth's internal block, discarded after a fade
// A wake for an end heard comes this much late, so that a look then finds
// it ended however the reckoning of when it is heard has moved since; and
// once more after as long again.
constexpr double kWakeLate = 0.002;
constexpr double kWakeAgain = 0.006;
}  // namespace

Player::Player(Synth& synth, double sample_rate, std::function<void()> wake, std::function<void()> look)
    : synth_(synth),
      rate_(sample_rate),
      wake_(std::move(wake)),
      look_(std::move(look)),
      ring_left_(static_cast<std::size_t>(kRingFrames)),
      ring_right_(static_cast<std::size_t>(kRingFrames)),
      scratch_(2 * kMuteFrames) {
    fade_frames_ = std::max<std::int64_t>(1, std::llround(kFadeSeconds * rate_));
    Reset();
}

// --- the window's thread ----------------------------------------------------

void Player::Play(const std::shared_ptr<Cue>& cue) {
    std::lock_guard lock(mutex_);
    keep_.push_back(cue);
    wanted_.play = cue.get();
    wanted_.ringing = nullptr;
    wanted_.hush = false;
    commanded_.store(++wanted_.serial);
}

void Player::Stop(Cue* cue, bool release, double now) {
    std::lock_guard lock(mutex_);
    if (wanted_.play == cue) {
        wanted_.play = nullptr;
        wanted_.ringing = !release && HeardFrame(*cue, now) >= cue->end_frame ? cue : nullptr;
        wanted_.hush = !release && !wanted_.ringing;
        commanded_.store(++wanted_.serial);
    } else if (!wanted_.play && wanted_.ringing == cue) {
        wanted_.ringing = nullptr;
        wanted_.hush = !release;
        commanded_.store(++wanted_.serial);
    }
}

std::uint64_t Player::StopAll() {
    std::lock_guard lock(mutex_);
    wanted_.play = nullptr;
    wanted_.ringing = nullptr;
    wanted_.hush = true;
    commanded_.store(++wanted_.serial);
    return wanted_.serial;
}

Cue* Player::Wanted() {
    std::lock_guard lock(mutex_);
    return wanted_.play;
}

std::int64_t Player::HeardFrame(const Cue& cue, double now) const {
    const std::int64_t played = cue.played.load(std::memory_order_acquire);
    const double origin = cue.heard_origin.load(std::memory_order_acquire);
    if (std::isnan(origin)) return played;
    return std::clamp<std::int64_t>(std::llround((now - origin) * rate_), 0, played);
}

void Player::WakeIfDue(double now) {
    double at = wake_at_.load(std::memory_order_acquire);
    if (now < at) return;
    // Once more a little later: the reckoning of when it is heard may have
    // moved since, and a look too early finds it short of its end.
    const double next = at != again_at_ ? at + kWakeAgain : HUGE_VAL;
    if (!wake_at_.compare_exchange_strong(at, next)) return;
    again_at_ = next;
    if (wake_) wake_();
}

std::vector<std::shared_ptr<Cue>> Player::LetGo() {
    std::vector<std::shared_ptr<Cue>> gone;
    std::lock_guard lock(mutex_);
    // Until its next look, under this lock, the audio thread reaches only what
    // it took then and the cue it sounds; after it, only what is wanted now.
    const Cue* sounding = sounding_.load(std::memory_order_acquire);
    for (std::shared_ptr<Cue>& c : keep_) {
        const Cue* cue = c.get();
        if (cue != wanted_.play && cue != wanted_.ringing && cue != taken_play_ && cue != taken_ringing_ && cue != sounding)
            gone.push_back(std::move(c));
    }
    std::erase(keep_, nullptr);
    return gone;
}

bool Player::Idle(double now) const {
    std::lock_guard lock(mutex_);
    return applied_.load() == wanted_.serial && !wanted_.play && idle_.load() && now >= IdleAt();
}

bool Player::CommandWaiting() const {
    const std::uint64_t applied = applied_.load();
    return applied != 0 && applied != commanded_.load();
}

double Player::IdleAt() const { return audible_until_.load(std::memory_order_acquire) + kIdleSeconds; }

void Player::Reset() {
    if (synth_.get()) fluid_synth_all_sounds_off(synth_.get(), -1);
    active_ = nullptr;
    phase_ = Phase::Silent;
    cut_ = false;
    countdown_ = 0;
    silent_frames_ = 0;
    taken_ = {};
    seen_ = 0;
    {
        std::lock_guard lock(mutex_);
        taken_play_ = taken_ringing_ = nullptr;
    }
    sounding_.store(nullptr);
    playing_.store(false);
    applied_.store(0);
    idle_.store(false);
    silent_blocks_.store(kBlocksToFillBuffer);  // a new stream holds nothing yet
    audible_until_.store(-HUGE_VAL);
    wake_at_.store(HUGE_VAL);
    written_ = here_ = block_at_ = 0;
    origin_ = NAN;
    rewind_ = fade_copy_ = false;
}

// --- the audio thread -------------------------------------------------------

bool Player::Pull(void* self, int frames, float* left, float* right, BlockTiming* timing) {
    return static_cast<Player*>(self)->Process(frames, left, right, timing);
}

bool Player::Process(int len, float* left, float* right, BlockTiming* timing) {
    std::fill(left, left + len, 0.0f);
    std::fill(right, right + len, 0.0f);
    // Never wait for the window's thread: a command missed now is seen next block.
    bool missed = true;
    if (mutex_.try_lock()) {
        taken_ = wanted_;
        taken_play_ = taken_.play;
        taken_ringing_ = taken_.ringing;
        mutex_.unlock();
        missed = false;
    }
    timing_ = timing;
    rewind_ = false;
    if (timing_) {
        // Where a block written over what is queued goes: what is heard by
        // then. Never past what has been written, nor older than the copy.
        here_ = std::isnan(origin_) ? written_ : std::llround((timing_->now + timing_->at_once - origin_) * rate_);
        here_ = std::clamp(here_, std::max<std::int64_t>(0, written_ - (kRingFrames - len)), written_);
    }
    // Silence long enough to have filled the output's buffer: a cue that
    // starts now may be written over it.
    const bool after_silence = !timing_ && phase_ == Phase::Silent &&
                               silent_blocks_.load(std::memory_order_relaxed) >= kBlocksToFillBuffer;
    std::unique_lock pinning(synth_.pinning(), std::try_to_lock);
    // A command is taken at the block's start, so that the whole block goes
    // where it belongs.
    if (pinning.owns_lock() && taken_.serial != seen_) TakeCommand();
    // Asked again soon only for a command left waiting: a block held still
    // otherwise is made up by the queue.
    missed = missed || (!pinning.owns_lock() && taken_.serial != seen_);
    if (timing_) {
        block_at_ = rewind_ ? here_ : written_;
        origin_ = timing_->now + (rewind_ ? timing_->at_once : timing_->queued) - double(block_at_) / rate_;
    }
    if (pinning.owns_lock())
        Advance(len, left, right);
    else
        HoldStill(len, left, right);
    if (phase_ == Phase::Silent && silent_frames_ >= len) {
        if (silent_blocks_.fetch_add(1, std::memory_order_relaxed) + 1 == kBlocksToFillBuffer && look_) look_();
    } else {
        silent_blocks_.store(0, std::memory_order_relaxed);
    }
    if (timing_) {
        Place(len, left, right);
        timing_->again = timing_->again || missed;
        return rewind_;
    }
    // A Stop, or another cue, is heard at once: the fade goes over what is queued.
    return (after_silence && phase_ == Phase::Playing) || std::exchange(cut_, false);
}

// Keeps the copy of what the stream holds, and when its last sound is heard.
void Player::Place(int len, const float* left, const float* right) {
    int last = -1;
    for (int i = 0; i < len; ++i) {
        const auto k = static_cast<std::size_t>((block_at_ + i) & (kRingFrames - 1));
        ring_left_[k] = left[i];
        ring_right_[k] = right[i];
        if (left[i] != 0.0f || right[i] != 0.0f) last = i;
    }
    written_ = block_at_ + len;
    double until = audible_until_.load(std::memory_order_relaxed);
    if (rewind_) until = std::min(until, origin_ + double(block_at_) / rate_);  // what was queued after is gone
    if (last >= 0) until = std::max(until, origin_ + double(block_at_ + last + 1) / rate_);
    audible_until_.store(until, std::memory_order_release);
    // Idle once nothing plays and the silence written after the last sound
    // is long enough: whatever still rings out is rendered silent by then
    // (the silence heard is Settle's to wait for).
    if (phase_ != Phase::Playing) {
        const bool idle = origin_ + double(written_) / rate_ >= until + kIdleSeconds;
        if (!idle)
            idle_.store(false, std::memory_order_relaxed);
        else if (!idle_.exchange(true) && look_)
            look_();  // its close is due once the silence is heard (IdleAt)
    }
}

// While the window's thread pins presets: what sounds goes on sounding, and
// the file's events, its clock and the phases wait for the next block.
void Player::HoldStill(int len, float* left, float* right) {
    if (phase_ == Phase::Silent || phase_ == Phase::Mute) return;
    Synthesize(len, left, right);
    if (phase_ != Phase::FadeOut) return;
    const float g = static_cast<float>(countdown_) / static_cast<float>(fade_frames_);
    for (int i = 0; i < len; ++i) {
        left[i] *= g;
        right[i] *= g;
    }
}

void Player::Advance(int len, float* left, float* right) {
    int done = 0;
    while (done < len) {
        if (taken_.serial != seen_) TakeCommand();
        const int n = len - done;
        float* l = left + done;
        float* r = right + done;
        int used = n;
        switch (phase_) {
            case Phase::Silent:
                silent_frames_ += n;
                if (!timing_ && silent_frames_ >= std::int64_t(kIdleSeconds * rate_))
                    idle_.store(true, std::memory_order_relaxed);
                break;
            case Phase::Playing: used = RenderPlaying(n, l, r, done); break;
            case Phase::Draining:
                Synthesize(n, l, r);
                countdown_ -= n;
                if (fluid_synth_get_active_voice_count(synth_.get()) == 0) {
                    Enter(Phase::Mute);
                } else if (countdown_ <= 0) {
                    Enter(Phase::FadeOut);
                }
                break;
            case Phase::FadeOut:
                used = static_cast<int>(std::min<std::int64_t>(n, countdown_));
                if (fade_copy_) {
                    // What the listener hears, from the copy; read before this block overwrites it.
                    for (int i = 0; i < used; ++i, ++fade_from_) {
                        if (fade_from_ >= fade_limit_) break;
                        const auto k = static_cast<std::size_t>(fade_from_ & (kRingFrames - 1));
                        l[i] = ring_left_[k];
                        r[i] = ring_right_[k];
                    }
                } else {
                    Synthesize(used, l, r);
                }
                for (int i = 0; i < used; ++i) {
                    const float g = static_cast<float>(countdown_ - i) / static_cast<float>(fade_frames_);
                    l[i] *= g;
                    r[i] *= g;
                }
                countdown_ -= used;
                if (countdown_ <= 0 && fade_copy_) {
                    fade_copy_ = false;
                    SwitchToCommanded();  // the synthesizer was silenced when the fade began
                } else if (countdown_ <= 0) {
                    fluid_synth_all_sounds_off(synth_.get(), -1);
                    Enter(Phase::Mute);
                }
                break;
            case Phase::Mute:
                used = static_cast<int>(std::min<std::int64_t>(n, countdown_));
                Synthesize(used, l, r);  // the synth's last buffered samples, never heard
                std::fill(l, l + used, 0.0f);
                std::fill(r, r + used, 0.0f);
                countdown_ -= used;
                if (countdown_ <= 0) SwitchToCommanded();
                break;
        }
        done += used;
    }
}

void Player::TakeCommand() {
    if (timing_) return TakeTimedCommand();
    if (taken_.play && taken_.play == active_ && phase_ == Phase::Playing) {
        MarkApplied();
    } else if (!taken_.play && taken_.ringing && phase_ == Phase::Playing) {
        active_ = nullptr;  // the position stays where it ended
        // sounding_ stays: its notes ring out on the synthesizer, so the cue and
        // its instruments are kept until the player switches to the next.
        Enter(Phase::Draining);
        // Ring out as the notes' own release, not as long as a pedal the
        // file left down, or a note it never released, would hold them.
        for (int ch = 0; ch < kMidiChannels; ++ch) {
            fluid_synth_cc(synth_.get(), ch, 64, 0);
            fluid_synth_cc(synth_.get(), ch, 66, 0);
            fluid_synth_all_notes_off(synth_.get(), ch);
        }
        MarkApplied();
    } else if (phase_ == Phase::Playing || phase_ == Phase::Draining) {
        // What still sounds of a melody is cut short at once, for a Stop or
        // another melody; the tail of one that has played to its end is heard
        // out before what follows (a call's next appell), unless a Stop
        // silences it.
        const bool ended = phase_ == Phase::Draining || active_->played.load(std::memory_order_relaxed) >= active_->end_frame;
        cut_ = !ended || taken_.hush;
        // A melody ended and fallen silent needs no fade: what follows starts
        // at once, as close to its end as the output allows.
        if (ended && !cut_ && fluid_synth_get_active_voice_count(synth_.get()) == 0)
            SwitchToCommanded();
        else
            Enter(Phase::FadeOut);  // the switch happens once the fade is done
    } else if (phase_ == Phase::Silent) {
        SwitchToCommanded();
    }
    // FadeOut and Mute: the latest command is taken when they end.
}

// With an output that tells when its blocks are heard.
void Player::TakeTimedCommand() {
    // A fade where the listener is: what is commanded follows it. Any other
    // fade or mute lies where the rendering has got to, far ahead.
    if (phase_ == Phase::FadeOut && fade_copy_) return;
    if (!taken_.play && !taken_.hush && (phase_ == Phase::FadeOut || phase_ == Phase::Mute)) return;
    Cue* const playing = phase_ == Phase::Playing ? active_ : nullptr;
    if (taken_.play && taken_.play == playing) return MarkApplied();
    if (!taken_.play && !taken_.hush) {
        // The watch's Stop at the end, or a graph let go once its end was
        // heard: what still rings of it goes on, its last notes released
        // after what has been rendered of them.
        if (playing && (taken_.ringing || HeardFrame(*playing, timing_->now) >= playing->end_frame)) {
            active_ = nullptr;
            Enter(Phase::Draining);
            for (int ch = 0; ch < kMidiChannels; ++ch) {
                fluid_synth_cc(synth_.get(), ch, 64, 0);
                fluid_synth_cc(synth_.get(), ch, 66, 0);
                fluid_synth_all_notes_off(synth_.get(), ch);
            }
            return MarkApplied();
        }
        if (phase_ == Phase::Draining) return MarkApplied();
        if (phase_ == Phase::Silent) return SwitchToCommanded();
        // A graph let go before its end was heard: cut where heard.
    } else if (!taken_.play && phase_ == Phase::Silent &&
               timing_->now + timing_->at_once >= audible_until_.load(std::memory_order_relaxed)) {
        return SwitchToCommanded();  // a Stop with nothing left to be heard
    }
    CutWhereHeard();
}

// A Play or a Stop, heard at once: this block goes over what is queued,
// where the listener is, and what is heard there fades out.
void Player::CutWhereHeard() {
    rewind_ = true;
    if (active_) {
        // The cue stops where it was heard; played again, it goes on from there.
        Cue& c = *active_;
        const std::int64_t heard = HeardFrame(c, timing_->now);
        if (heard < c.played.load(std::memory_order_relaxed)) {
            c.played.store(heard, std::memory_order_release);
            c.next = static_cast<std::size_t>(
                std::upper_bound(c.events.begin(), c.events.end(), heard,
                                 [](std::int64_t f, const Cue::Event& e) { return f < e.frame; }) -
                c.events.begin());
            if (heard < c.end_frame) c.end_noticed = false;
        }
    }
    // The synthesizer has gone on ahead of the listener: silenced now, its
    // last buffered samples discarded here rather than in the stream.
    fluid_synth_all_sounds_off(synth_.get(), -1);
    Synthesize(kMuteFrames, scratch_.data(), scratch_.data() + kMuteFrames);
    fade_from_ = here_;
    fade_limit_ = written_;
    bool sound = false;
    for (std::int64_t f = here_; f < std::min(written_, here_ + fade_frames_) && !sound; ++f) {
        const auto k = static_cast<std::size_t>(f & (kRingFrames - 1));
        sound = ring_left_[k] != 0.0f || ring_right_[k] != 0.0f;
    }
    if (!sound) return SwitchToCommanded();
    fade_copy_ = true;
    Enter(Phase::FadeOut);
}

void Player::Enter(Phase phase) {
    phase_ = phase;
    playing_.store(phase == Phase::Playing, std::memory_order_relaxed);
    switch (phase) {
        case Phase::Draining: countdown_ = static_cast<std::int64_t>(kDrainSeconds * rate_); break;
        case Phase::FadeOut: countdown_ = fade_frames_; break;
        case Phase::Mute: countdown_ = kMuteFrames; break;
        case Phase::Silent:
        case Phase::Playing: countdown_ = 0; break;
    }
}

void Player::SwitchToCommanded() {
    active_ = taken_.play;
    sounding_.store(active_, std::memory_order_release);
    Enter(active_ ? Phase::Playing : Phase::Silent);
    if (active_) {
        ResetChannels();
        idle_.store(false);
    }
    silent_frames_ = 0;
    MarkApplied();
}

// Whatever the file before left (it ended, was stopped or replaced), this
// one starts from General MIDI's defaults: controllers, pedals, bend and its
// range, bank, and the horn, with the standard kit on the drum channel if the
// file plays drums before it selects a kit (or else nothing there). Both are
// pinned while the file is, so selecting them never loads samples here.
void Player::ResetChannels() {
    fluid_synth_t* s = synth_.get();
    for (int ch = 0; ch < kMidiChannels; ++ch) {
        fluid_synth_cc(s, ch, 121, 0);  // reset all controllers
        for (const auto& [cc, value] : kControllerDefaults) fluid_synth_cc(s, ch, cc, value);
        fluid_synth_pitch_bend(s, ch, 8192);
        fluid_synth_pitch_wheel_sens(s, ch, 2);
        const std::optional<Preset> preset = ch == kDrumChannel ? active_->drum_kit : Preset{0, kTrumpet};
        if (!preset) {
            fluid_synth_unset_program(s, ch);
            continue;
        }
        int sfont = 0, now_bank = 0, now_program = 0;
        fluid_synth_get_program(s, ch, &sfont, &now_bank, &now_program);
        if (sfont != synth_.soundfont() || now_bank != preset->first || now_program != preset->second)
            fluid_synth_program_select(s, ch, synth_.soundfont(), static_cast<unsigned>(preset->first),
                                       static_cast<unsigned>(preset->second));
    }
}

int Player::RenderPlaying(int n, float* l, float* r, int offset) {
    Cue& c = *active_;
    std::int64_t played = c.played.load(std::memory_order_relaxed);
    // When what follows will be heard, told so that a command given at a
    // moment reaches the frame heard by then.
    // Once its end is rendered, a block held still (the reading thread
    // pinning) delays only the ring-out, not when the end is heard.
    if (timing_ && (played < c.end_frame || std::isnan(c.heard_origin.load(std::memory_order_relaxed))))
        c.heard_origin.store(origin_ + double(block_at_ + offset - played) / rate_ - timing_->at_once,
                             std::memory_order_release);
    int done = 0;
    while (done < n) {
        while (c.next < c.events.size() && c.events[c.next].frame <= played) Dispatch(c.events[c.next++]);
        const std::int64_t until =
            c.next < c.events.size() ? c.events[c.next].frame : std::numeric_limits<std::int64_t>::max();
        const int chunk = static_cast<int>(std::min<std::int64_t>(n - done, until - played));
        Synthesize(chunk, l + done, r + done);
        done += chunk;
        played += chunk;
    }
    // Events due exactly at the block's end belong to what has played: a
    // drain that starts now would never dispatch them.
    while (c.next < c.events.size() && c.events[c.next].frame <= played) Dispatch(c.events[c.next++]);
    c.played.store(played, std::memory_order_release);
    if (played >= c.end_frame) playing_.store(false, std::memory_order_relaxed);  // its clock and events are done
    if (!c.end_noticed && played >= c.end_frame) {
        c.end_noticed = true;
        // Heard only later: the window is woken when a look would find it ended.
        if (timing_) {
            wake_at_.store(c.heard_origin.load(std::memory_order_relaxed) + double(c.end_frame) / rate_ + kWakeLate,
                           std::memory_order_release);
            if (look_) look_();  // a wake due
        } else if (wake_) {
            wake_();
        }
    }
    return n;
}

void Player::Synthesize(int n, float* l, float* r) {
    float* out[2] = {l, r};
    fluid_synth_process(synth_.get(), n, 2, out, 2, out);  // effects mixed into the dry output
}

void Player::Dispatch(const Cue::Event& e) {
    fluid_synth_t* s = synth_.get();
    const int ch = e.status & 0x0F;
    switch (e.status & 0xF0) {
        case 0x80: fluid_synth_noteoff(s, ch, e.data1); break;
        case 0x90:
            if (e.data2)
                fluid_synth_noteon(s, ch, e.data1, e.data2);
            else
                fluid_synth_noteoff(s, ch, e.data1);
            break;
        case 0xA0: fluid_synth_key_pressure(s, ch, e.data1, e.data2); break;
        case 0xB0: fluid_synth_cc(s, ch, e.data1, e.data2); break;
        // The preset was resolved and pinned before play: a program change
        // of FluidSynth's own could fall back to one that was not.
        case 0xC0:
            if (e.bank >= 0)
                fluid_synth_program_select(s, ch, synth_.soundfont(), static_cast<unsigned>(e.bank), e.data1);
            else
                fluid_synth_unset_program(s, ch);
            break;
        case 0xD0: fluid_synth_channel_pressure(s, ch, e.data1); break;
        case 0xE0: fluid_synth_pitch_bend(s, ch, e.data1 | e.data2 << 7); break;
        default: break;
    }
}

}  // namespace quobrel::fluid
