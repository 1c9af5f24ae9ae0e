#include "playback/fluid/engine.h"

#include <fluidsynth.h>

#include <algorithm>
#include <chrono>

namespace quobrel::fluid {

namespace {
// A sound server that takes longer than this to open a stream is taken to be
// hung: Play fails rather than leave the user waiting.
constexpr double kOpenTimeout = 1.5;
// At exit, the longest to wait for a fade to reach the speakers, and for the
// output to close.
constexpr auto kExitFade = std::chrono::milliseconds(150);
constexpr double kExitClose = 0.1;
// One look at the output counts at most this much of the time since the last
// against its server: the program may not have been running meanwhile
// (stopped, or the machine asleep), and that is not the server's doing.
constexpr double kLongestLook = 0.1;
}  // namespace

bool Engine::Gate::Render(void* self, int frames, float* left, float* right) {
    auto* gate = static_cast<Gate*>(self);
    gate->inside.fetch_add(1);
    bool over = false;
    if (gate->open.load()) {
        over = Player::Pull(gate->player, frames, left, right);
    } else {
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
    }
    gate->inside.fetch_sub(1);
    return over;
}

void Engine::Gate::Close() {
    open.store(false);
    while (inside.load() != 0) std::this_thread::yield();
}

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
    if (opened_ && !open_abandoned_) TakeOutput(std::move(opened_));
    if (opened_) Retire(std::move(opened_), opening_gate_);
    if (output_ && !output_->Alive()) CloseOutput();
    if (output_) {
        // Let a fade that a release asked for reach the speakers before the stream goes.
        const std::uint64_t serial = player_.StopAll();
        const auto deadline = std::chrono::steady_clock::now() + kExitFade;
        while (std::chrono::steady_clock::now() < deadline && !(player_.Applied(serial) && player_.OnlySilenceBuffered()))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        CloseOutput();
    }
    JoinRetired(kExitClose);
}

double Engine::Now() const {
    if (options_.clock) return options_.clock();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

media::Result Engine::Ready() {
    const std::string& why = loaded_.get();
    return why.empty() ? media::Result::Ok() : media::Result::Fail(why);
}

void Engine::EnsureOutput() {
    LookAtOutput();
    if (!output_ && !opener_.joinable()) StartOpening();
}

void Engine::Housekeeping() {
    LookAtOutput();
    if (player_.Settle() && output_) CloseOutput();
    JoinRetired(0);
}

void Engine::LookAtOutput() {
    std::string failure;
    if (opener_.joinable()) {
        bool done = false;
        {
            std::lock_guard lock(open_mutex_);
            done = open_done_;
        }
        if (done) {
            opener_.join();
            if (opened_ && !open_abandoned_) {
                TakeOutput(std::move(opened_));
            } else if (opened_) {
                Retire(std::move(opened_), opening_gate_);  // opened after all, too late to be heard
            } else if (!open_abandoned_) {
                failure = open_why_;
            }
        } else if (!open_abandoned_ && Now() - open_started_ > kOpenTimeout) {
            open_abandoned_ = true;
            cancel_open_.store(true);
            opening_gate_->Close();
            failure = "no sound output (the sound server does not answer)";
        }
    }
    if (output_ && OutputHangs()) {
        // Its sound server died or hangs: what it was playing is over.
        CloseOutput();
        failure = "the sound output stopped";
    }
    if (!failure.empty()) GoOnSilently(failure);
}

void Engine::TakeOutput(std::unique_ptr<Output> output) {
    output_ = std::move(output);
    gate_ = opening_gate_;
    answers_seen_ = output_->Answers();
    last_look_ = Now();
    unanswered_ = 0;
}

bool Engine::OutputHangs() {
    if (!output_->Alive()) return true;
    const double now = Now();
    const double look = std::clamp(now - last_look_, 0.0, kLongestLook);
    last_look_ = now;
    const std::uint64_t answers = output_->Answers();
    if (answers != answers_seen_) {
        answers_seen_ = answers;
        unanswered_ = 0;
        return false;
    }
    unanswered_ += look;
    return unanswered_ >= kUnansweredSeconds;
}

media::Result Engine::Prepare(const std::string& path, std::shared_ptr<Cue>& out) {
    auto cue = std::make_shared<Cue>();
    if (media::Result r = ReadCue(path, options_.sample_rate, synth_, *cue); !r) return r;
    synth_.Hold(cue->presets);
    out = std::move(cue);
    return media::Result::Ok();
}

void Engine::Play(const std::shared_ptr<Cue>& cue) {
    FreezeSilent();
    // The audio thread itself writes the cue over the silence its output
    // still holds: a flush from here could drop the cue's first block.
    player_.Play(cue);
}

void Engine::Stop(Cue* cue, bool release) {
    if (cue == silent_) FreezeSilent();
    player_.Stop(cue, release);
}

double Engine::Position(const Cue& cue) const {
    std::int64_t frame = cue.played.load(std::memory_order_acquire);
    if (&cue == silent_) frame = silent_from_ + static_cast<std::int64_t>((Now() - silent_since_) * options_.sample_rate);
    return double(std::min(frame, cue.end_frame)) / options_.sample_rate;
}

void Engine::CloseOutput() {
    gate_->Close();
    player_.Reset();  // no audio thread runs now
    Retire(std::move(output_), std::move(gate_));
}

// A stuck device can hold an output's close as long as it likes; the
// window's thread does not wait for it.
void Engine::Retire(std::unique_ptr<Output> output, std::shared_ptr<Gate> gate) {
    output->Closing();
    auto done = std::make_shared<std::atomic<bool>>(false);
    retired_.push_back({std::thread([output = std::move(output), gate = std::move(gate), done]() mutable {
                            output.reset();
                            gate.reset();
                            done->store(true);
                        }),
                        done});
}

// Joins the closes that are done, waiting up to wait_seconds for the rest;
// one still stuck then is left to itself.
void Engine::JoinRetired(double wait_seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(wait_seconds);
    for (Retired& r : retired_) {
        while (!r.done->load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (r.done->load())
            r.thread.join();
        else if (wait_seconds > 0)
            r.thread.detach();
    }
    std::erase_if(retired_, [](const Retired& r) { return !r.thread.joinable(); });
}

void Engine::StartOpening() {
    player_.Reset();  // no audio thread runs yet
    cancel_open_.store(false);
    open_abandoned_ = false;
    open_done_ = false;
    open_started_ = Now();
    opening_gate_ = std::make_shared<Gate>(&player_);
    opener_ = std::thread([this, gate = opening_gate_] {
        Result<std::unique_ptr<Output>> out = OpenFirstOutput(gate);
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
Result<std::unique_ptr<Output>> Engine::OpenFirstOutput(const std::shared_ptr<Gate>& gate) {
    OutputRequest request{&Gate::Render,      gate.get(),       options_.sample_rate, options_.period_size,
                          &cancel_open_,      synth_.settings(), options_.null_control, options_.null_speed,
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
// restarted server is heard again). The player lets it go: no later output
// is to take it up where its sound stopped.
void Engine::GoOnSilently(const std::string& why) {
    Cue* cue = player_.Wanted();
    if (!cue || cue->played.load() >= cue->end_frame) return;
    silent_ = cue;
    silent_from_ = cue->played.load();
    silent_since_ = Now();
    player_.Stop(cue, true);
    if (options_.failed) options_.failed(cue->path, why);
}

// A silent file stopped or replaced keeps the position it had reached.
void Engine::FreezeSilent() {
    if (!silent_) return;
    const auto frame = static_cast<std::int64_t>(Position(*silent_) * options_.sample_rate + 0.5);
    silent_->played.store(frame, std::memory_order_release);
    silent_ = nullptr;
}

}  // namespace quobrel::fluid
