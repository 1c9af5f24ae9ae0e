#include "playback/fluid/engine.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

namespace quobrel::fluid {

namespace {
// At Quit, the longest to wait for the fade to be rendered.
constexpr auto kQuitFade = std::chrono::milliseconds(50);
}  // namespace

struct Engine::Bell {
    void Ring() {
        {
            std::lock_guard lock(mutex);
            rung = true;
        }
        woken.notify_one();
    }
    std::mutex mutex;
    std::condition_variable woken;
    bool rung = false;
    bool quit = false;
};

Engine::Engine(FluidService::Options options, FluidService::Seams seams)
    : options_(std::move(options)),
      seams_(std::move(seams)),
      open_(seams_.output ? seams_.output : NamedOutputs(options_.outputs)),
      bell_(std::make_shared<Bell>()),
      player_(synth_, options_.sample_rate, options_.wake),
      loaded_(loading_.get_future().share()) {}

// The slots go first: their gates shut before the player they lead to.
Engine::~Engine() {
    current_.reset();
    closing_.clear();
}

double Engine::Now() const {
    if (seams_.clock) return seams_.clock();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Result<> Engine::Ready() { return loaded_.get(); }

Result<std::shared_ptr<Cue>> Engine::Prepare(const std::string& path) {
    using Out = Result<std::shared_ptr<Cue>>;
    if (Result<> ready = Ready(); !ready) return Out::From(ready);
    std::shared_ptr<Cue> cue(new Cue, [this](Cue* c) {
        if (c->held) synth_.Release(c->presets);
        delete c;
    });
    if (media::Result read = ReadCue(path, options_.sample_rate, synth_, *cue); !read) return Out::From(read);
    if (Result<> held = synth_.Hold(cue->presets); !held) return Out::From(held);
    cue->held = true;
    return Out::Ok(std::move(cue));
}

void Engine::Play(const std::shared_ptr<Cue>& cue) {
    std::lock_guard lock(mutex_);
    if (quitting_) return;
    FreezeSilent();
    title_ = cue->title;
    // The audio thread itself writes the cue over the silence its output
    // still holds: a flush from here could drop the cue's first block.
    player_.Play(cue);
    if (current_ && resting_) {
        // A server gone meanwhile: a stream of its own, anew.
        Output* output = current_->output();
        if (output && output->Alive()) {
            output->Resume();
        } else {
            Retire(std::move(current_));
        }
        resting_ = false;
    }
    if (!current_) StartSlot(false);
    Kick();
    bell_->Ring();
}

void Engine::Stop(Cue* cue, bool release) {
    std::lock_guard lock(mutex_);
    if (cue == silent_) FreezeSilent();
    player_.Stop(cue, release, Now());
    Kick();
}

// With mutex_.
void Engine::Kick() {
    if (Output* output = current_ ? current_->output() : nullptr) output->Kick();
}

double Engine::Position(const Cue& cue) const {
    const double since = cue.silent_since.load(std::memory_order_acquire);
    std::int64_t frame = player_.HeardFrame(cue, Now());
    if (since >= 0) frame = cue.played.load(std::memory_order_acquire) + std::llround((Now() - since) * options_.sample_rate);
    return double(std::min(frame, cue.end_frame)) / options_.sample_rate;
}

bool Engine::OutputOpen() const {
    std::lock_guard lock(mutex_);
    return current_ && current_->output();
}

double Engine::OutputLatency() const {
    std::lock_guard lock(mutex_);
    Output* output = current_ ? current_->output() : nullptr;
    return output ? output->Latency() : -1.0;
}

void Engine::Run() {
    Result<> loaded = synth_.Load({options_.soundfont, options_.sample_rate});
    // Reading the SoundFont's tables leaves megabytes freed in the heap.
    malloc_trim(0);
    // (A test's own outputs open only for its Plays.)
    const bool prepare = loaded.ok && !seams_.output;
    loading_.set_value(std::move(loaded));
    if (prepare) {
        // An output whose server is slow to open a stream is opened now, to
        // rest until the first Play.
        std::lock_guard lock(mutex_);
        if (!quitting_ && !current_) StartSlot(true);
    }
    bool busy = prepare;
    for (;;) {
        {
            std::unique_lock lock(bell_->mutex);
            const auto woken = [this] { return bell_->rung || bell_->quit; };
            // A cue's end heard soon: woken for it on time, not at the next pass.
            const auto wake_in = std::chrono::duration<double>(player_.WakeAt() - Now());
            if (busy)
                bell_->woken.wait_for(lock, std::min<std::chrono::duration<double>>(seams_.pass_every, wake_in), woken);
            else
                bell_->woken.wait(lock, woken);
            bell_->rung = false;
            if (bell_->quit) return;
        }
        player_.WakeIfDue(Now());
        std::vector<Result<>> failures;
        std::vector<std::string> paths;
        bool fell_silent = false;
        {
            std::lock_guard lock(mutex_);
            Pass(failures, paths, fell_silent);
            // An output at rest needs nothing until the next Play.
            busy = (current_ && !resting_) || !closing_.empty();
            if (quitting_) {
                failures.clear();
                fell_silent = false;
            }
        }
        if (options_.failed)
            for (std::size_t i = 0; i < failures.size(); ++i) options_.failed(paths[i], failures[i].problem, failures[i].reason);
        if (fell_silent && options_.silent) options_.silent();
        if (seams_.passed) seams_.passed();
    }
}

// With mutex_.
void Engine::Pass(std::vector<Result<>>& failures, std::vector<std::string>& paths, bool& fell_silent) {
    if (current_) {
        current_->Look(Now());
        if (current_->state() == OutputSlot::State::kGivenUp && std::exchange(preparing_, false)) {
            // A prepare declined, or failed: a Play made meanwhile opens its own.
            Retire(std::move(current_));
            if (player_.Wanted()) StartSlot(false);
        } else if (current_->state() == OutputSlot::State::kGivenUp) {
            GoOnSilently(current_->failure(), failures, paths);
            Retire(std::move(current_));
        }
    }
    // The stream names what plays now; an output just opened, or playing on
    // into another Play, is told here (Play rings the engine's bell).
    if (Output* output = current_ ? current_->output() : nullptr) output->Title(title_);
    const bool idle = player_.Settle(current_ != nullptr, Now());
    if (Output* output = current_ && !resting_ ? current_->output() : nullptr) {
        const bool prepared = std::exchange(preparing_, false);
        if (prepared && player_.Wanted()) {
            // Prepared, and a Play came while it opened.
            output->Resume();
            output->Kick();
        } else if (idle || prepared) {
            // Nothing to be heard: it rests, or it closes.
            resting_ = output->Rest();
            if (!resting_) Retire(std::move(current_));
            fell_silent = idle;
        }
    }
    if (!current_) synth_.UnpinUnused();
    std::erase_if(closing_, [](const std::unique_ptr<OutputSlot>& slot) { return slot->Ended(); });
}

// With mutex_, and no output open or opening.
void Engine::StartSlot(bool prepare) {
    player_.Reset();  // no audio thread runs: a new output starts from silence
    OutputRequest request;
    request.sample_rate = options_.sample_rate;
    request.period_size = options_.period_size;
    request.prepare = prepare;
    request.title = title_;
    resting_ = false;
    preparing_ = prepare;
    current_ = std::make_unique<OutputSlot>(
        open_, request, player_, [bell = bell_] { bell->Ring(); }, Now());
}

// With mutex_: from now on nothing is heard from it, and it ends on its own thread.
void Engine::Retire(std::unique_ptr<OutputSlot> slot) {
    slot->Close();
    closing_.push_back(std::move(slot));
}

// With mutex_. The file that was to play goes on without sound, its reason
// told: its position runs on with the clock, so the window's watch ends it on
// time and a sequence keeps its pace, its next repetition trying a new output
// (a restarted server is heard again). The player lets it go: no later output
// is to take it up where its sound stopped.
void Engine::GoOnSilently(const Result<>& why, std::vector<Result<>>& failures, std::vector<std::string>& paths) {
    Cue* cue = player_.Wanted();
    if (!cue || player_.HeardFrame(*cue, Now()) >= cue->end_frame) return;
    FreezeSilent();
    // It goes on from what was heard of it.
    cue->played.store(player_.HeardFrame(*cue, Now()), std::memory_order_release);
    cue->heard_origin.store(NAN, std::memory_order_release);
    cue->silent_since.store(Now(), std::memory_order_release);
    silent_ = cue;
    player_.Stop(cue, true, Now());
    failures.push_back(why);
    paths.push_back(cue->path);
}

// With mutex_. A silent file stopped or replaced keeps the position it had reached.
void Engine::FreezeSilent() {
    if (!silent_) return;
    const auto frame = static_cast<std::int64_t>(Position(*silent_) * options_.sample_rate + 0.5);
    silent_->played.store(frame, std::memory_order_release);
    silent_->silent_since.store(-1.0, std::memory_order_release);
    silent_ = nullptr;
}

void Engine::Quit() {
    std::unique_lock lock(mutex_);
    if (quitting_) return;
    quitting_ = true;
    FreezeSilent();
    const std::uint64_t serial = player_.StopAll();
    Kick();
    // An output still opening may already be taking sound: the engine's
    // thread has not looked at it yet.
    if (current_ && current_->state() != OutputSlot::State::kGivenUp) {
        lock.unlock();
        const auto deadline = std::chrono::steady_clock::now() + kQuitFade;
        while (std::chrono::steady_clock::now() < deadline && !(player_.Applied(serial) && player_.OnlySilenceBuffered(Now())))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.lock();
    }
    if (current_) Retire(std::move(current_));
    lock.unlock();
    {
        std::lock_guard bell(bell_->mutex);
        bell_->quit = true;
    }
    bell_->woken.notify_one();
}

}  // namespace quobrel::fluid
