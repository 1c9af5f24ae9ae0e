#include "playback/fluid/fluid_service.h"

#include <fluidsynth.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "playback/fluid/fluid_log.h"
#include "playback/fluid/output.h"
#include "playback/midi_file.h"

namespace quobrel::fluid {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMidiChannels = 16;
constexpr int kHolderChannels = 32;  // keep presets loaded, off the audio thread: the horn, the kit, a file's
constexpr int kTrumpet = 56;
constexpr int kDrumChannel = 9;
constexpr int kDrumBank = 128;
constexpr int kTrumpetHolder = kMidiChannels;     // keeps the horn's samples loaded
constexpr int kDrumHolder = kMidiChannels + 1;    // keeps the standard kit's samples loaded
constexpr int kFirstFileHolder = kMidiChannels + 2;
// General MIDI's controller defaults (after Reset All Controllers, which
// leaves bank, volume and pan alone): every file starts from these.
constexpr std::pair<int, int> kControllerDefaults[] = {
    {0, 0}, {32, 0}, {1, 0}, {7, 100}, {10, 64}, {11, 127}, {64, 0}, {65, 0}, {66, 0}, {67, 0},
    {98, 127}, {99, 127}, {100, 127}, {101, 127},  // no RPN or NRPN selected
};
constexpr double kFadeSeconds = 0.005;
constexpr double kDrainSeconds = 3.0;    // the longest a stopped melody's last note may ring
constexpr double kIdleSeconds = 0.25;    // silence before the output stream is closed
constexpr int kMuteFrames = 128;         // the synth's internal block, discarded after a fade
// A sound server that takes longer than this to open a stream is taken to be
// hung: Play fails rather than leave the user waiting.
constexpr auto kOpenTimeout = std::chrono::milliseconds(1500);


struct SettingsDeleter {
    void operator()(fluid_settings_t* s) const { delete_fluid_settings(s); }
};
struct SynthDeleter {
    void operator()(fluid_synth_t* s) const { delete_fluid_synth(s); }
};

}  // namespace

// A rendered file: its events on the sample clock, and how far it has played.
struct Track {
    struct Event {
        std::int64_t frame;
        std::uint8_t status, data1, data2;
    };
    std::string path;
    std::vector<Event> events;
    std::int64_t end_frame = 0;
    std::atomic<std::int64_t> played{0};  // written by the audio thread only
    // Audio thread only.
    std::size_t next = 0;
    bool end_noticed = false;
};

class Engine {
public:
    explicit Engine(FluidService::Options options) : options_(std::move(options)) {
        InstallLog();
        loaded_ = std::async(std::launch::async, [this] { return Load(); }).share();
    }

    ~Engine() {
        loaded_.wait();
        cancel_open_.store(true);
        if (opener_.joinable()) opener_.join();
        if (opened_) output_ = std::move(opened_);
        if (output_ && !output_->Alive()) output_.reset();
        if (output_) {
            // Let a fade that a release asked for reach the speakers before the stream goes.
            std::uint64_t gen = 0;
            {
                std::lock_guard lock(command_mutex_);
                want_ = nullptr;
                ringing_ = nullptr;
                gen = ++want_gen_;
            }
            const auto deadline = Clock::now() + std::chrono::milliseconds(150);
            while (Clock::now() < deadline && !(applied_gen_.load() == gen && OnlySilenceBuffered()))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            output_.reset();
        }
        synth_.reset();
        settings_.reset();
    }

    // --- the window's thread ------------------------------------------------

    media::Result Ready() {
        const std::string& why = loaded_.get();
        return why.empty() ? media::Result::Ok() : media::Result::Fail(why);
    }

    // Makes sure an output is open or opening; never waits for the sound
    // server. A failure to open is reported later, by CheckOutput, for the
    // file that was to play then.
    void EnsureOutput() {
        CheckOutput();
        if (!output_ && !opener_.joinable()) StartOpening();
    }

    // The window's thread, at every position poll and housekeeping: takes an
    // output that has opened, gives up on one that takes too long, and lets
    // the wanted file go on silently when its output cannot be had or has
    // died, so that no melody outlives its sound.
    void CheckOutput() {
        std::string failure;
        if (opener_.joinable()) {
            bool done = false;
            {
                std::lock_guard lock(open_mutex_);
                done = open_done_;
            }
            if (done) {
                opener_.join();
                if (opened_) {
                    output_ = std::move(opened_);
                } else if (!open_abandoned_) {
                    failure = open_why_;
                }
            } else if (!open_abandoned_ && Clock::now() - open_started_ > kOpenTimeout) {
                open_abandoned_ = true;
                cancel_open_.store(true);
                failure = "no sound output (the sound server does not answer)";
            }
        }
        if (output_ && !output_->Alive()) {
            // Its sound server died or hangs: what it was playing is over.
            CloseOutput();
            failure = "the sound output stopped";
        }
        if (!failure.empty()) GoOnSilently(failure);
        AdvanceSilentClock();
    }

    media::Result Prepare(const std::string& path, std::shared_ptr<Track>& out) {
        const midi::ReadResult read = midi::ReadFile(midi::ResolveLetterCase(path));
        if (!read.ok) return media::Result::Fail(read.reason);
        auto track = std::make_shared<Track>();
        track->path = path;
        const double rate = options_.sample_rate;
        track->events.reserve(read.song.events.size());
        std::set<std::pair<int, int>> presets;  // (bank, program) the file selects
        int bank[kMidiChannels] = {};
        for (const midi::Event& e : read.song.events) {
            track->events.push_back({std::llround(e.time * rate), e.status, e.data1, e.data2});
            const int channel = e.status & 0x0F;
            if ((e.status & 0xF0) == 0xB0 && e.data1 == 0) bank[channel] = e.data2;
            if ((e.status & 0xF0) == 0xC0 && channel != 9) presets.insert({bank[channel], e.data1});
        }
        track->end_frame = std::llround(read.song.duration * rate);
        int holder = kFirstFileHolder;
        for (const auto& [b, program] : presets) {
            if (holder >= kMidiChannels + kHolderChannels) break;
            if (b == 0 && program == kTrumpet) continue;
            fluid_synth_program_select(synth_.get(), holder++, sfont_id_, static_cast<unsigned>(b),
                                       static_cast<unsigned>(program));
        }
        out = std::move(track);
        return media::Result::Ok();
    }

    void Play(const std::shared_ptr<Track>& track) {
        silent_ = nullptr;
        {
            std::lock_guard lock(command_mutex_);
            keep_.push_back(track);
            want_ = track.get();
            ringing_ = nullptr;
            ++want_gen_;
        }
        // Once the stream holds nothing but silence, drop it, so the melody starts now.
        if (output_ && OnlySilenceBuffered()) output_->Flush();
    }

    // Stops track if it is the one that plays. The first Stop of a track that
    // has played to its end (the watch's) lets its last note ring out; any
    // other Stop, a second one during that ring-out included, fades at once.
    void Stop(Track* track, bool release) {
        std::lock_guard lock(command_mutex_);
        if (want_ == track) {
            want_ = nullptr;
            ringing_ = !release && track->played.load() >= track->end_frame ? track : nullptr;
            ++want_gen_;
        } else if (!want_ && ringing_ == track) {
            ringing_ = nullptr;
            ++want_gen_;
        }
    }

    void Housekeeping() {
        CheckOutput();
        bool close = false;
        {
            std::lock_guard lock(command_mutex_);
            if (applied_gen_.load() == want_gen_) {
                // The audio thread holds nothing but the track it was told to play.
                std::erase_if(keep_, [this](const std::shared_ptr<Track>& t) { return t.get() != want_; });
                close = output_ && !want_ && idle_.load();
            }
        }
        if (close) CloseOutput();
    }

    double SampleRate() const { return options_.sample_rate; }
    bool OutputOpen() {
        CheckOutput();
        return output_ != nullptr;
    }
    double OutputLatency() {
        CheckOutput();
        return output_ ? output_->Latency() : -1.0;
    }

private:
    enum class Phase { Silent, Playing, Draining, FadeOut, Mute };

    // A few silent blocks written after a fade have pushed it through the
    // stream's buffer: what is buffered now is silence, and may be dropped.
    static constexpr int kBlocksToFlushBuffer = 3;
    bool OnlySilenceBuffered() const { return silent_blocks_.load() >= kBlocksToFlushBuffer; }

    std::string Load() {
        settings_.reset(new_fluid_settings());
        if (!settings_) return "cannot create synthesizer settings";
        fluid_settings_t* s = settings_.get();
        fluid_settings_setint(s, "synth.dynamic-sample-loading", 1);
        fluid_settings_setnum(s, "synth.sample-rate", options_.sample_rate);
        fluid_settings_setint(s, "synth.midi-channels", kMidiChannels + kHolderChannels);
        fluid_settings_setint(s, "synth.polyphony", 64);
        fluid_settings_setint(s, "synth.chorus.active", 0);
        // A signal horn is heard in the open: dry, and a percent of a core cheaper.
        fluid_settings_setint(s, "synth.reverb.active", 0);
        fluid_settings_setnum(s, "synth.gain", 0.5);
        fluid_settings_setint(s, "audio.period-size", options_.period_size);
        fluid_settings_setint(s, "audio.periods", 2);
        fluid_settings_setstr(s, "audio.pulseaudio.media-role", "music");
        synth_.reset(new_fluid_synth(s));
        if (!synth_) return "cannot create the synthesizer";

        const std::string font = options_.soundfont.empty() ? FluidService::FindSoundFont() : options_.soundfont;
        if (font.empty()) return "no General MIDI SoundFont found (install fluid-soundfont-gm)";
        LastError().clear();
        sfont_id_ = fluid_synth_sfload(synth_.get(), font.c_str(), 1);
        if (sfont_id_ == FLUID_FAILED)
            return "cannot load SoundFont " + font + (LastError().empty() ? "" : ": " + LastError());
        // With dynamic sample loading a preset's samples load when a channel selects it:
        // do it now for the horn, so the first Play reads nothing from disk.
        for (int ch = 0; ch <= kTrumpetHolder; ++ch)
            if (ch != kDrumChannel) fluid_synth_program_select(synth_.get(), ch, sfont_id_, 0, kTrumpet);
        fluid_synth_set_channel_type(synth_.get(), kDrumHolder, CHANNEL_TYPE_DRUM);
        fluid_synth_program_select(synth_.get(), kDrumHolder, sfont_id_, kDrumBank, 0);
        fluid_synth_program_select(synth_.get(), kDrumChannel, sfont_id_, kDrumBank, 0);
        return {};
    }

    void CloseOutput() {
        output_.reset();  // joins the audio thread
        ResetAudioState();
    }

    void StartOpening() {
        ResetAudioState();  // no audio thread runs yet
        cancel_open_.store(false);
        open_abandoned_ = false;
        open_done_ = false;
        open_started_ = Clock::now();
        opener_ = std::thread([this] {
            std::string why;
            std::unique_ptr<Output> out = OpenFirstOutput(why);
            if (out && cancel_open_.load()) out.reset();  // given up on meanwhile: never heard
            {
                std::lock_guard lock(open_mutex_);
                opened_ = std::move(out);
                open_why_ = why;
                open_done_ = true;
            }
            Notify();
        });
    }

    // On the opener's thread: the outputs in order of preference.
    std::unique_ptr<Output> OpenFirstOutput(std::string& why) {
        OutputRequest request{&Engine::Pull, this, options_.sample_rate, options_.period_size, &cancel_open_,
                              settings_.get(), options_.null_control, options_.null_speed, options_.file};
        if (options_.output) return options_.output(request, why);
        std::string reasons;
        for (const std::string& name : options_.outputs) {
            std::string reason;
            bool hung = false;
            std::unique_ptr<Output> out;
            if (const OutputEntry* entry = FindOutput(name)) {
                fluid_settings_setstr(settings_.get(), "audio.driver", name.c_str());
                out = entry->open(request, reason, hung);
            } else {
                reason = "no such output";
            }
            if (out) return out;
            reasons += (reasons.empty() ? "" : "; ") + name + ": " + reason;
            // ALSA's default device goes through the same server: it would hang too.
            if (hung || cancel_open_.load()) break;
        }
        why = "no sound output (" + reasons + ")";
        return nullptr;
    }

    // The file that was to play goes on without sound, its reason told: its
    // position runs on with the clock, so the window's watch ends it on time
    // and a sequence keeps its pace, its next repetition trying a new output
    // (a restarted server is heard again).
    void GoOnSilently(const std::string& why) {
        Track* track = nullptr;
        {
            std::lock_guard lock(command_mutex_);
            track = want_;
        }
        if (!track || track->played.load() >= track->end_frame) return;
        silent_ = track;
        silent_from_ = track->played.load();
        silent_since_ = Clock::now();
        if (options_.failed) options_.failed(track->path, why);
    }

    void AdvanceSilentClock() {
        if (!silent_) return;
        {
            std::lock_guard lock(command_mutex_);
            if (want_ != silent_ || output_) {  // stopped or replaced since
                silent_ = nullptr;
                return;
            }
        }
        // No audio thread plays it: it had no output, or its output is closed.
        const double elapsed = std::chrono::duration<double>(Clock::now() - silent_since_).count();
        const auto frame = silent_from_ + static_cast<std::int64_t>(elapsed * options_.sample_rate);
        silent_->played.store(std::min(frame, silent_->end_frame), std::memory_order_release);
    }

    // Only while no audio thread runs.
    void ResetAudioState() {
        if (synth_) fluid_synth_all_sounds_off(synth_.get(), -1);
        active_ = nullptr;
        phase_ = Phase::Silent;
        seen_gen_ = 0;
        applied_gen_.store(0);
        idle_.store(false);
        silent_frames_ = 0;
        silent_blocks_.store(kBlocksToFlushBuffer);  // a new stream holds nothing yet
        idle_noticed_ = false;
        // Whatever is wanted is picked up afresh by the next stream.
        cmd_gen_ = 0;
    }

    // --- the audio thread ---------------------------------------------------

    static void Pull(void* self, int frames, float* left, float* right) {
        static_cast<Engine*>(self)->Process(frames, left, right);
    }

    void Process(int len, float* left, float* right) {
        std::fill(left, left + len, 0.0f);
        std::fill(right, right + len, 0.0f);
        // Never wait for the window's thread: a command missed now is seen next block.
        if (command_mutex_.try_lock()) {
            cmd_track_ = want_;
            cmd_drain_ = ringing_ != nullptr;
            cmd_gen_ = want_gen_;
            command_mutex_.unlock();
        }
        int done = 0;
        while (done < len) {
            if (cmd_gen_ != seen_gen_) TakeCommand();
            const int n = len - done;
            float* l = left + done;
            float* r = right + done;
            int used = n;
            switch (phase_) {
                case Phase::Silent:
                    silent_frames_ += n;
                    if (!idle_noticed_ && silent_frames_ >= std::int64_t(kIdleSeconds * options_.sample_rate)) {
                        idle_noticed_ = true;
                        idle_.store(true);
                        Notify();
                    }
                    break;
                case Phase::Playing: used = RenderPlaying(n, l, r); break;
                case Phase::Draining:
                    Synthesize(n, l, r);
                    drain_left_ -= n;
                    if (fluid_synth_get_active_voice_count(synth_.get()) == 0) {
                        BeginMute();
                    } else if (drain_left_ <= 0) {
                        BeginFade();
                    }
                    break;
                case Phase::FadeOut: {
                    used = std::min<int>(n, static_cast<int>(fade_left_));
                    Synthesize(used, l, r);
                    for (int i = 0; i < used; ++i) {
                        const float g = static_cast<float>(fade_left_ - i) / static_cast<float>(fade_frames_);
                        l[i] *= g;
                        r[i] *= g;
                    }
                    fade_left_ -= used;
                    if (fade_left_ <= 0) {
                        fluid_synth_all_sounds_off(synth_.get(), -1);
                        BeginMute();
                    }
                    break;
                }
                case Phase::Mute:
                    used = std::min(n, mute_left_);
                    Synthesize(used, l, r);  // the synth's last buffered samples, never heard
                    std::fill(l, l + used, 0.0f);
                    std::fill(r, r + used, 0.0f);
                    mute_left_ -= used;
                    if (mute_left_ <= 0) SwitchToWanted();
                    break;
            }
            done += used;
        }
        if (options_.tap) options_.tap(left, right, len);
        if (phase_ == Phase::Silent && silent_frames_ >= len)
            silent_blocks_.fetch_add(1, std::memory_order_relaxed);
        else
            silent_blocks_.store(0, std::memory_order_relaxed);
    }

    void TakeCommand() {
        const bool sounding = phase_ == Phase::Playing || phase_ == Phase::Draining;
        if (cmd_track_ && cmd_track_ == active_ && phase_ == Phase::Playing) {
            Applied();
        } else if (!cmd_track_ && cmd_drain_ && phase_ == Phase::Playing) {
            active_ = nullptr;  // the position stays where it ended
            phase_ = Phase::Draining;
            drain_left_ = static_cast<std::int64_t>(kDrainSeconds * options_.sample_rate);
            // Ring out as the notes' own release, not as long as a pedal the
            // file left down, or a note it never released, would hold them.
            for (int ch = 0; ch < kMidiChannels; ++ch) {
                fluid_synth_cc(synth_.get(), ch, 64, 0);
                fluid_synth_cc(synth_.get(), ch, 66, 0);
                fluid_synth_all_notes_off(synth_.get(), ch);
            }
            Applied();
        } else if (sounding) {
            BeginFade();  // the switch happens once the fade is done
        } else if (phase_ == Phase::Silent) {
            SwitchToWanted();
        }
        // FadeOut and Mute: the latest command is taken when they end.
    }

    void SwitchToWanted() {
        active_ = cmd_track_;
        phase_ = active_ ? Phase::Playing : Phase::Silent;
        if (active_) {
            ResetChannels();
            idle_.store(false);
            idle_noticed_ = false;
        }
        silent_frames_ = 0;
        Applied();
    }

    // Whatever the file before left (it ended, was stopped or replaced), this
    // one starts from General MIDI's defaults: controllers, pedals, bend and
    // its range, bank, and the horn (the standard kit on the drum channel).
    // Both presets are held on channels of their own, so re-selecting them
    // never loads or frees samples here.
    void ResetChannels() {
        fluid_synth_t* s = synth_.get();
        for (int ch = 0; ch < kMidiChannels; ++ch) {
            fluid_synth_cc(s, ch, 121, 0);  // reset all controllers
            for (const auto& [cc, value] : kControllerDefaults) fluid_synth_cc(s, ch, cc, value);
            fluid_synth_pitch_bend(s, ch, 8192);
            fluid_synth_pitch_wheel_sens(s, ch, 2);
            const int bank = ch == kDrumChannel ? kDrumBank : 0, program = ch == kDrumChannel ? 0 : kTrumpet;
            int sfont = 0, now_bank = 0, now_program = 0;
            fluid_synth_get_program(s, ch, &sfont, &now_bank, &now_program);
            if (sfont != sfont_id_ || now_bank != bank || now_program != program)
                fluid_synth_program_select(s, ch, sfont_id_, static_cast<unsigned>(bank), static_cast<unsigned>(program));
        }
    }

    void Applied() {
        seen_gen_ = cmd_gen_;
        applied_gen_.store(cmd_gen_);
    }

    void BeginFade() {
        fade_frames_ = std::max<std::int64_t>(1, std::llround(kFadeSeconds * options_.sample_rate));
        fade_left_ = fade_frames_;
        phase_ = Phase::FadeOut;
    }

    void BeginMute() {
        mute_left_ = kMuteFrames;
        phase_ = Phase::Mute;
    }

    int RenderPlaying(int n, float* l, float* r) {
        Track& t = *active_;
        std::int64_t played = t.played.load(std::memory_order_relaxed);
        int done = 0;
        while (done < n) {
            while (t.next < t.events.size() && t.events[t.next].frame <= played) Dispatch(t.events[t.next++]);
            const std::int64_t until =
                t.next < t.events.size() ? t.events[t.next].frame : std::numeric_limits<std::int64_t>::max();
            const int chunk = static_cast<int>(std::min<std::int64_t>(n - done, until - played));
            Synthesize(chunk, l + done, r + done);
            done += chunk;
            played += chunk;
        }
        // Events due exactly at the block's end belong to what has played: a
        // drain that starts now would never dispatch them.
        while (t.next < t.events.size() && t.events[t.next].frame <= played) Dispatch(t.events[t.next++]);
        t.played.store(played, std::memory_order_release);
        if (!t.end_noticed && played >= t.end_frame) {
            t.end_noticed = true;
            Notify();
        }
        return n;
    }

    void Synthesize(int n, float* l, float* r) {
        float* out[2] = {l, r};
        fluid_synth_process(synth_.get(), n, 2, out, 2, out);  // effects mixed into the dry output
    }

    void Dispatch(const Track::Event& e) {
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
            case 0xC0: fluid_synth_program_change(s, ch, e.data1); break;
            case 0xD0: fluid_synth_channel_pressure(s, ch, e.data1); break;
            case 0xE0: fluid_synth_pitch_bend(s, ch, e.data1 | e.data2 << 7); break;
            default: break;
        }
    }

    void Notify() {
        if (options_.wake) options_.wake();
    }

    FluidService::Options options_;
    std::shared_future<std::string> loaded_;
    std::unique_ptr<fluid_settings_t, SettingsDeleter> settings_;
    std::unique_ptr<fluid_synth_t, SynthDeleter> synth_;
    std::unique_ptr<Output> output_;
    int sfont_id_ = FLUID_FAILED;

    // Opening an output, on a thread of its own.
    std::thread opener_;
    std::atomic<bool> cancel_open_{false};
    Clock::time_point open_started_;
    bool open_abandoned_ = false;         // window's thread
    std::mutex open_mutex_;               // guards the three below
    std::unique_ptr<Output> opened_;
    std::string open_why_;
    bool open_done_ = false;

    // A file that goes on silently, for want of an output (window's thread).
    Track* silent_ = nullptr;
    std::int64_t silent_from_ = 0;
    Clock::time_point silent_since_;

    // Commands from the window's thread, under command_mutex_.
    std::mutex command_mutex_;
    Track* want_ = nullptr;
    Track* ringing_ = nullptr;  // a track whose last note is let ring out, until a Stop cuts it
    std::uint64_t want_gen_ = 0;
    std::vector<std::shared_ptr<Track>> keep_;  // alive while the audio thread may touch them

    // Audio thread -> window's thread.
    std::atomic<std::uint64_t> applied_gen_{0};
    std::atomic<bool> idle_{false};
    std::atomic<int> silent_blocks_{0};  // blocks in a row that were wholly silent

    // Audio thread only.
    Track* cmd_track_ = nullptr;
    bool cmd_drain_ = false;
    std::uint64_t cmd_gen_ = 0;
    std::uint64_t seen_gen_ = 0;
    Track* active_ = nullptr;
    Phase phase_ = Phase::Silent;
    std::int64_t fade_frames_ = 1, fade_left_ = 0, drain_left_ = 0, silent_frames_ = 0;
    int mute_left_ = 0;
    bool idle_noticed_ = false;
};

namespace {

std::atomic<int> g_live_graphs{0};

class FluidGraph final : public media::IGraph {
public:
    explicit FluidGraph(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) { ++g_live_graphs; }
    ~FluidGraph() override {
        if (track_) engine_->Stop(track_.get(), true);
        --g_live_graphs;
    }

    media::Result RenderFile(const std::string& path) override {
        if (track_) return media::Result::Fail("a file is already rendered");
        return engine_->Prepare(path, track_);
    }
    media::Result Run() override {
        if (!track_) return media::Result::Fail("no file rendered");
        engine_->EnsureOutput();
        engine_->Play(track_);
        return media::Result::Ok();
    }
    void Stop() override {
        if (track_) engine_->Stop(track_.get(), false);
    }
    double Duration() const override { return track_ ? double(track_->end_frame) / engine_->SampleRate() : 0.0; }
    double CurrentPosition() const override {
        if (!track_) return 0.0;
        engine_->CheckOutput();
        const std::int64_t p = std::min(track_->played.load(std::memory_order_acquire), track_->end_frame);
        return double(p) / engine_->SampleRate();
    }

private:
    std::shared_ptr<Engine> engine_;
    std::shared_ptr<Track> track_;
};

}  // namespace

FluidService::FluidService(Options options) : engine_(std::make_shared<Engine>(std::move(options))) {}

FluidService::~FluidService() = default;

std::shared_ptr<media::IGraph> FluidService::CreateGraph(std::string& why) {
    engine_->Housekeeping();
    if (media::Result r = engine_->Ready(); !r) {
        why = r.reason;
        return nullptr;
    }
    engine_->EnsureOutput();
    return std::make_shared<FluidGraph>(engine_);
}

void FluidService::Housekeeping() { engine_->Housekeeping(); }

int FluidService::LiveGraphs() { return g_live_graphs.load(); }

double FluidService::SampleRate() const { return engine_->SampleRate(); }

bool FluidService::OutputOpen() { return engine_->OutputOpen(); }

double FluidService::OutputLatency() { return engine_->OutputLatency(); }

std::string FluidService::FindSoundFont() {
    namespace fs = std::filesystem;
    const char* preferred[] = {"/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2",
                               "/usr/share/soundfonts/default.sf2", "/usr/share/soundfonts/FluidR3_GM.sf2"};
    std::error_code ec;
    for (const char* p : preferred)
        if (fs::is_regular_file(p, ec)) return p;
    for (const char* dir : {"/usr/share/sounds/sf2", "/usr/share/soundfonts"}) {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(dir, ec)) {
            const std::string name = e.path().filename().string();
            if (e.is_regular_file(ec) && name.size() > 4 && name.ends_with(".sf2")) found.push_back(e.path().string());
        }
        std::sort(found.begin(), found.end());
        if (!found.empty()) return found.front();
    }
    return {};
}

}  // namespace quobrel::fluid
