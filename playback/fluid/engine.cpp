#include "playback/fluid/engine.h"

#include <fluidsynth.h>

#include <algorithm>

namespace quobrel::fluid {

namespace {
// A sound server that takes longer than this to open a stream is taken to be
// hung: Play fails rather than leave the user waiting.
constexpr auto kOpenTimeout = std::chrono::milliseconds(1500);
// At exit, the longest to wait for a fade to reach the speakers.
constexpr auto kExitFade = std::chrono::milliseconds(150);
}  // namespace

Engine::Engine(FluidService::Options options)
    : options_(std::move(options)),
      player_(synth_, options_.sample_rate, options_.wake, options_.tap) {
    loaded_ = std::async(std::launch::async, [this] {
                  return synth_.Load({options_.soundfont, options_.sample_rate, options_.period_size});
              }).share();
}

Engine::~Engine() {
    loaded_.wait();
    cancel_open_.store(true);
    if (opener_.joinable()) opener_.join();
    if (opened_) output_ = std::move(opened_);
    if (output_ && !output_->Alive()) output_.reset();
    if (output_) {
        // Let a fade that a release asked for reach the speakers before the stream goes.
        const std::uint64_t serial = player_.StopAll();
        const auto deadline = Clock::now() + kExitFade;
        while (Clock::now() < deadline && !(player_.Applied(serial) && player_.OnlySilenceBuffered()))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        output_.reset();
    }
}

media::Result Engine::Ready() {
    const std::string& why = loaded_.get();
    return why.empty() ? media::Result::Ok() : media::Result::Fail(why);
}

void Engine::EnsureOutput() {
    CheckOutput();
    if (!output_ && !opener_.joinable()) StartOpening();
}

void Engine::CheckOutput() {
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

media::Result Engine::Prepare(const std::string& path, std::shared_ptr<Cue>& out) {
    auto cue = std::make_shared<Cue>();
    if (media::Result r = ReadCue(path, options_.sample_rate, synth_, *cue); !r) return r;
    synth_.Hold(cue->presets);
    out = std::move(cue);
    return media::Result::Ok();
}

void Engine::Play(const std::shared_ptr<Cue>& cue) {
    silent_ = nullptr;
    player_.Play(cue);
    // Once the stream holds nothing but silence, drop it, so the melody starts now.
    if (output_ && player_.OnlySilenceBuffered()) output_->Flush();
}

void Engine::Housekeeping() {
    CheckOutput();
    if (player_.Settle() && output_) CloseOutput();
}

bool Engine::OutputOpen() {
    CheckOutput();
    return output_ != nullptr;
}

double Engine::OutputLatency() {
    CheckOutput();
    return output_ ? output_->Latency() : -1.0;
}

void Engine::CloseOutput() {
    output_.reset();  // joins the audio thread
    player_.Reset();
}

void Engine::StartOpening() {
    player_.Reset();  // no audio thread runs yet
    cancel_open_.store(false);
    open_abandoned_ = false;
    open_done_ = false;
    open_started_ = Clock::now();
    opener_ = std::thread([this] {
        Result<std::unique_ptr<Output>> out = OpenFirstOutput();
        if (out.value && cancel_open_.load()) out.value.reset();  // given up on meanwhile: never heard
        {
            std::lock_guard lock(open_mutex_);
            opened_ = std::move(out.value);
            open_why_ = out.reason;
            open_done_ = true;
        }
        if (options_.wake) options_.wake();
    });
}

// On the opener's thread: the outputs in order of preference.
Result<std::unique_ptr<Output>> Engine::OpenFirstOutput() {
    OutputRequest request{&Player::Pull,     &player_,       options_.sample_rate, options_.period_size,
                          &cancel_open_,     synth_.settings(), options_.null_control, options_.null_speed,
                          options_.file};
    if (options_.output) return options_.output(request);
    std::string reasons;
    for (const std::string& name : options_.outputs) {
        bool hung = false;
        Result<std::unique_ptr<Output>> out = Result<std::unique_ptr<Output>>::Fail("no such output");
        if (const OutputEntry* entry = FindOutput(name)) {
            fluid_settings_setstr(synth_.settings(), "audio.driver", name.c_str());
            out = entry->open(request, hung);
        }
        if (out) return out;
        reasons += (reasons.empty() ? "" : "; ") + name + ": " + out.reason;
        // ALSA's default device goes through the same server: it would hang too.
        if (hung || cancel_open_.load()) break;
    }
    return Result<std::unique_ptr<Output>>::Fail("no sound output (" + reasons + ")");
}

// The file that was to play goes on without sound, its reason told: its
// position runs on with the clock, so the window's watch ends it on time and
// a sequence keeps its pace, its next repetition trying a new output (a
// restarted server is heard again).
void Engine::GoOnSilently(const std::string& why) {
    Cue* cue = player_.Wanted();
    if (!cue || cue->played.load() >= cue->end_frame) return;
    silent_ = cue;
    silent_from_ = cue->played.load();
    silent_since_ = Clock::now();
    if (options_.failed) options_.failed(cue->path, why);
}

void Engine::AdvanceSilentClock() {
    if (!silent_) return;
    if (player_.Wanted() != silent_ || output_) {  // stopped or replaced since
        silent_ = nullptr;
        return;
    }
    // No audio thread plays it: it had no output, or its output is closed.
    const double elapsed = std::chrono::duration<double>(Clock::now() - silent_since_).count();
    const auto frame = silent_from_ + static_cast<std::int64_t>(elapsed * options_.sample_rate);
    silent_->played.store(std::min(frame, silent_->end_frame), std::memory_order_release);
}

}  // namespace quobrel::fluid
