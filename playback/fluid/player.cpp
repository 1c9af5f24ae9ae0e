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
}  // namespace

Player::Player(Synth& synth, double sample_rate, std::function<void()> wake, std::function<void()> look)
    : synth_(synth), rate_(sample_rate), wake_(std::move(wake)), look_(std::move(look)) {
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
    ++wanted_.serial;
}

void Player::Stop(Cue* cue, bool release) {
    std::lock_guard lock(mutex_);
    if (wanted_.play == cue) {
        wanted_.play = nullptr;
        wanted_.ringing = !release && cue->played.load() >= cue->end_frame ? cue : nullptr;
        wanted_.hush = !release && !wanted_.ringing;
        ++wanted_.serial;
    } else if (!wanted_.play && wanted_.ringing == cue) {
        wanted_.ringing = nullptr;
        wanted_.hush = !release;
        ++wanted_.serial;
    }
}

std::uint64_t Player::StopAll() {
    std::lock_guard lock(mutex_);
    wanted_.play = nullptr;
    wanted_.ringing = nullptr;
    wanted_.hush = true;
    return ++wanted_.serial;
}

Cue* Player::Wanted() {
    std::lock_guard lock(mutex_);
    return wanted_.play;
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

bool Player::Idle() const {
    std::lock_guard lock(mutex_);
    return applied_.load() == wanted_.serial && !wanted_.play && idle_.load();
}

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
}

// --- the audio thread -------------------------------------------------------

bool Player::Pull(void* self, int frames, float* left, float* right) {
    return static_cast<Player*>(self)->Process(frames, left, right);
}

bool Player::Process(int len, float* left, float* right) {
    std::fill(left, left + len, 0.0f);
    std::fill(right, right + len, 0.0f);
    // Never wait for the window's thread: a command missed now is seen next block.
    if (mutex_.try_lock()) {
        taken_ = wanted_;
        taken_play_ = taken_.play;
        taken_ringing_ = taken_.ringing;
        mutex_.unlock();
    }
    // Silence long enough to have filled the output's buffer: a cue that
    // starts now may be written over it.
    const bool after_silence =
        phase_ == Phase::Silent && silent_blocks_.load(std::memory_order_relaxed) >= kBlocksToFillBuffer;
    std::unique_lock pinning(synth_.pinning(), std::try_to_lock);
    if (pinning.owns_lock())
        Advance(len, left, right);
    else
        HoldStill(len, left, right);
    if (phase_ == Phase::Silent && silent_frames_ >= len) {
        if (silent_blocks_.fetch_add(1, std::memory_order_relaxed) + 1 == kBlocksToFillBuffer && look_) look_();
    } else {
        silent_blocks_.store(0, std::memory_order_relaxed);
    }
    // A Stop, or another cue, is heard at once: the fade goes over what is queued.
    return (after_silence && phase_ == Phase::Playing) || std::exchange(cut_, false);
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
                if (silent_frames_ >= std::int64_t(kIdleSeconds * rate_)) idle_.store(true, std::memory_order_relaxed);
                break;
            case Phase::Playing: used = RenderPlaying(n, l, r); break;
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
                Synthesize(used, l, r);
                for (int i = 0; i < used; ++i) {
                    const float g = static_cast<float>(countdown_ - i) / static_cast<float>(fade_frames_);
                    l[i] *= g;
                    r[i] *= g;
                }
                countdown_ -= used;
                if (countdown_ <= 0) {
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
    if (taken_.play && taken_.play == active_ && phase_ == Phase::Playing) {
        MarkApplied();
    } else if (!taken_.play && taken_.ringing && phase_ == Phase::Playing) {
        active_ = nullptr;  // the position stays where it ended
        sounding_.store(nullptr, std::memory_order_release);  // the ringing cue is still taken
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

int Player::RenderPlaying(int n, float* l, float* r) {
    Cue& c = *active_;
    std::int64_t played = c.played.load(std::memory_order_relaxed);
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
        if (wake_) wake_();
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
