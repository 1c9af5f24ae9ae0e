#include "playback/fluid/engine.h"

#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

namespace quobrel::fluid {

namespace {
using Steady = std::chrono::steady_clock;
// Once quit, the longest the engine's thread waits for the fade to be rendered...
constexpr auto kQuitFade = std::chrono::milliseconds(50);
// ...and then for its outputs to end: within the service's own bound, so that
// only a stuck one is left to end by itself.
constexpr auto kOutputsEnd = std::chrono::milliseconds(80);
}  // namespace

// An eventfd: ringing it is one write, which any thread may make, the audio
// thread included, without taking a lock.
class Engine::Bell {
public:
    Bell() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Bell() {
        if (fd_ >= 0) ::close(fd_);
    }
    Bell(const Bell&) = delete;
    Bell& operator=(const Bell&) = delete;

    void Ring() {
        const std::uint64_t one = 1;
        if (fd_ >= 0) [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
    }
    // Until it rings, or until the time given; true when it rang.
    bool Wait(std::optional<Steady::time_point> until) {
        timespec timeout{};
        if (until) {
            const auto left = std::max(Steady::duration::zero(), *until - Steady::now());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        }
        if (fd_ < 0) {  // no eventfd to be had: looks every 20 ms
            timespec step{0, 20'000'000};
            nanosleep(until && timeout.tv_sec == 0 && timeout.tv_nsec < step.tv_nsec ? &timeout : &step, nullptr);
            return true;
        }
        pollfd p{fd_, POLLIN, 0};
        const int n = ppoll(&p, 1, until ? &timeout : nullptr, nullptr);
        if (n <= 0) return n < 0;  // a signal: look again
        std::uint64_t rung = 0;
        [[maybe_unused]] ssize_t r = ::read(fd_, &rung, sizeof rung);
        return true;
    }

private:
    const int fd_;
};

Engine::Engine(EngineSetup setup)
    : options_(std::move(setup.options)),
      open_(std::move(setup.open)),
      clock_(std::move(setup.clock)),
      passed_(std::move(setup.passed)),
      prepare_(setup.prepare),
      bell_(std::make_shared<Bell>()),
      player_(synth_, options_.sample_rate, options_.wake, [bell = bell_] { bell->Ring(); }),
      loaded_(loading_.get_future().share()) {}

// The slots go first: their gates shut before the player they lead to.
Engine::~Engine() {
    current_.reset();
    closing_.clear();
}

double Engine::Now() const {
    if (clock_) return clock_();
    return std::chrono::duration<double>(Steady::now().time_since_epoch()).count();
}

// --- the window's thread ----------------------------------------------------

Result<> Engine::LoadFailure() const {
    std::lock_guard lock(mutex_);
    return load_ == Load::kFailed ? load_failure_ : Result<>::Ok();
}

std::shared_ptr<Cue> Engine::Prepare(const std::string& path) {
    // Whichever thread lets go of a cue last gives back its instruments' users;
    // the engine's thread then has the reading thread give back what is unused.
    std::shared_ptr<Cue> cue(new Cue, [this, bell = bell_](Cue* c) {
        if (c->held) {
            synth_.Release(c->presets);
            bell->Ring();
        }
        delete c;
    });
    cue->path = path;
    {
        std::lock_guard lock(mutex_);
        reading_.push_back(cue);
    }
    to_read_.notify_one();
    return cue;
}

void Engine::Play(const std::shared_ptr<Cue>& cue) {
    std::lock_guard lock(mutex_);
    if (quitting_) return;
    FreezeSilent();
    wanted_ = cue.get();
    wanted_at_ = Now();
    switch (cue->state.load(std::memory_order_acquire)) {
        case Cue::State::kReady: Start(cue); break;
        case Cue::State::kFailed:
            reports_.push_back({cue->path, cue->failure});
            bell_->Ring();
            break;
        case Cue::State::kReading:
            if (load_ == Load::kLoading) bell_->Ring();  // a deadline to keep
            break;
    }
}

void Engine::Stop(Cue* cue, bool release) {
    std::lock_guard lock(mutex_);
    if (cue == wanted_) wanted_ = nullptr;
    if (cue == silent_) FreezeSilent();
    player_.Stop(cue, release, Now());
    Kick();
    // What the player lets go of is freed once the audio thread has applied
    // the Stop, at the engine's next look at the output at the latest (an
    // output at rest applies nothing: at the next Play); with no output, now. (Not woken otherwise: it would contend with the audio
    // thread for the player's lock just as the Stop is to be heard.)
    if (!current_) bell_->Ring();
}

double Engine::Position(const Cue& cue) const {
    if (cue.state.load(std::memory_order_acquire) != Cue::State::kReady) return 0.0;
    const double since = cue.silent_since.load(std::memory_order_acquire);
    std::int64_t frame = player_.HeardFrame(cue, Now());
    if (since >= 0)
        frame = cue.played.load(std::memory_order_acquire) + std::llround((Now() - since) * options_.sample_rate);
    return double(std::min(frame, cue.end_frame)) / options_.sample_rate;
}

double Engine::Duration(const Cue& cue) const {
    switch (cue.state.load(std::memory_order_acquire)) {
        case Cue::State::kReading: return std::numeric_limits<double>::infinity();
        case Cue::State::kFailed: return 0.0;
        case Cue::State::kReady: break;
    }
    return double(cue.end_frame) / options_.sample_rate;
}

// --- the reading thread -----------------------------------------------------

void Engine::Read() {
    Result<> loaded = synth_.Load({options_.soundfont, options_.sample_rate});
    // Reading the SoundFont's tables leaves megabytes freed in the heap.
    malloc_trim(0);
    {
        std::lock_guard lock(mutex_);
        load_ = loaded ? Load::kLoaded : Load::kFailed;
        if (!loaded) load_failure_ = loaded;
    }
    loading_.set_value(loaded);
    bell_->Ring();  // a Play that waited for the load has no deadline now
    std::unique_lock lock(mutex_);
    for (;;) {
        to_read_.wait(lock, [this] { return quitting_ || !reading_.empty() || give_back_; });
        if (quitting_) return;
        if (reading_.empty()) {
            give_back_ = false;
            lock.unlock();
            synth_.UnpinUnused([this] { return !player_.PlayingEvents(); });
            lock.lock();
            continue;
        }
        std::shared_ptr<Cue> cue = reading_.front().lock();
        reading_.pop_front();
        if (!cue || cue->state.load() != Cue::State::kReading) continue;
        lock.unlock();
        Result<> read = loaded;
        if (read) read = ReadCue(cue->path, options_.sample_rate, synth_, *cue);
        if (read) read = synth_.Hold(cue->presets);
        if (read) cue->held = true;
        lock.lock();
        Finish(cue, std::move(read));
        lock.unlock();
        cue.reset();  // perhaps the last of it, outside the lock
        lock.lock();
    }
}

// With mutex_. A cue played while it was read starts now, before it is
// seen read: whoever sees its duration finds its Play already given to the
// player, not a moment later.
void Engine::Finish(const std::shared_ptr<Cue>& cue, Result<> read) {
    if (!read) cue->failure = read;
    const bool wanted = cue.get() == wanted_ && !quitting_;
    if (wanted && read) Start(cue);
    cue->state.store(read ? Cue::State::kReady : Cue::State::kFailed, std::memory_order_release);
    if (!wanted || read) return;
    reports_.push_back({cue->path, std::move(read)});
    bell_->Ring();
}

// --- the engine's thread ----------------------------------------------------

void Engine::Run() {
    // Started here and joined here: the SoundFont or a file may still be
    // being read when this thread ends, and it waits for that, not the service.
    pthread_setname_np(pthread_self(), "quobrel-engine");
    std::thread reading([this] {
        pthread_setname_np(pthread_self(), "quobrel-reading");
        Read();
    });
    for (;;) {
        const double now = Now();
        std::vector<Report> reports;
        std::vector<std::shared_ptr<Cue>> gone;
        std::optional<double> deadline;
        bool quit = false, fell_silent = false;
        {
            std::lock_guard lock(mutex_);
            quit = quitting_;
            if (!quit) {
                player_.WakeIfDue(now);
                PrepareOutput();
                LookAtOutput(now, reports);
                NameWhatPlays();
                FailPlaysWaitingForTheLoad(now, reports);
                LetGoOfUnreachableCues(gone);
                fell_silent = CloseIdleOutput(now);
                JoinClosedOutputs();
                reports.insert(reports.end(), reports_.begin(), reports_.end());
                reports_.clear();
                deadline = NextDeadline();
            }
        }
        gone.clear();  // freed here, outside every lock
        GiveBackInstruments();
        Deliver(reports, fell_silent);
        if (passed_) passed_(now);
        if (quit) break;
        std::optional<Steady::time_point> until;
        if (deadline)
            until = Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                        std::chrono::duration<double>(std::clamp(*deadline - now, 0.0, 3600.0)));
        bell_->Wait(until);
    }
    std::uint64_t faded = 0;
    {
        std::lock_guard lock(mutex_);
        faded = quit_serial_;
    }
    EndOutputs(faded);
    reading.join();
}

// With mutex_: once the SoundFont has loaded, an output whose server is slow
// to open a stream is opened to rest until the first Play (the others
// decline).
void Engine::PrepareOutput() {
    if (!prepare_ || prepared_ || load_ != Load::kLoaded || current_) return;
    prepared_ = true;
    StartSlot(true);
}

// With mutex_: takes an output that has opened, or gives up on one. An
// output prepared is taken up by a Play made while it opened, or else rests.
void Engine::LookAtOutput(double now, std::vector<Report>& reports) {
    if (!current_ || resting_) return;
    const bool opening = current_->state() == OutputSlot::State::kOpening;
    current_->Look(now);
    if (current_->state() == OutputSlot::State::kGivenUp && std::exchange(preparing_, false)) {
        // A prepare declined, or failed: a Play made meanwhile opens its own.
        Retire();
        if (player_.Wanted()) StartSlot(false);
        return;
    }
    if (current_->state() == OutputSlot::State::kGivenUp) {
        GoOnSilently(current_->failure(), reports);
        Retire();
        return;
    }
    Output* output = current_->output();
    if (!output) return;
    if (!std::exchange(preparing_, false)) {
        // A Stop or a Play made since it began to render was kicked to no
        // output: on a long queue it would wait for the server's next request.
        if (opening && player_.CommandWaiting()) output->Kick();
        return;
    }
    if (player_.Wanted()) {
        output->Resume();
        output->Kick();
    } else if (!(resting_ = output->Rest())) {
        Retire();
    }
}

// With mutex_: a Play that has waited for the SoundFont's load as long as an
// open may take is not heard: the file is over, its reason told.
void Engine::FailPlaysWaitingForTheLoad(double now, std::vector<Report>& reports) {
    if (load_ != Load::kLoading || !wanted_ || now - wanted_at_ < kOpenTimeout) return;
    if (wanted_->state.load() != Cue::State::kReading) return;
    Result<> why = Result<>::Fail(Problem::kEngineLoading, "the sound engine is still loading its SoundFont");
    wanted_->failure = why;
    wanted_->state.store(Cue::State::kFailed, std::memory_order_release);
    reports.push_back({wanted_->path, std::move(why)});
    wanted_ = nullptr;
}

// With mutex_: the cues no audio thread can reach, to be freed by the caller.
void Engine::LetGoOfUnreachableCues(std::vector<std::shared_ptr<Cue>>& gone) {
    gone = player_.LetGo();
}

// With mutex_: the stream names what plays now, on an output just taken or
// into another Play (which wakes this thread).
void Engine::NameWhatPlays() {
    if (Output* output = current_ ? current_->output() : nullptr) output->Title(title_);
}

// With mutex_: once nothing has sounded for a while, nothing is to be heard.
// True when it closed the output so.
bool Engine::CloseIdleOutput(double now) {
    if (!current_ || resting_ || !current_->output() || !player_.Idle(now)) return false;
    // Or it rests, where its server is slow to open a stream again.
    if (!(resting_ = current_->output()->Rest())) Retire();
    return true;
}

// With mutex_.
void Engine::JoinClosedOutputs() {
    std::erase_if(closing_, [](const std::unique_ptr<OutputSlot>& slot) { return slot->Ended(); });
}

// With mutex_: the next time to look whatever else happens; none while no
// output is open or opening and no Play waits for the load.
std::optional<double> Engine::NextDeadline() const {
    double next = std::numeric_limits<double>::infinity();
    // An output at rest has nothing to be looked at until the next Play.
    if (current_ && !resting_) {
        next = current_->NextLook();
        // Its close, once the silence after the last sound is heard; the
        // window's wake for an end heard.
        // (Without an output that tells, there is no such deadline: the idle
        // player is seen at the next look.)
        const double idle_at = player_.IdleAt();
        if (std::isfinite(idle_at) && player_.Idle(std::numeric_limits<double>::infinity()))  // but for the silence heard
            next = std::min(next, idle_at);
        next = std::min(next, player_.WakeAt());
    }
    if (load_ == Load::kLoading && wanted_ && wanted_->state.load() == Cue::State::kReading)
        next = std::min(next, wanted_at_ + kOpenTimeout);
    if (std::isinf(next)) return std::nullopt;
    return next;
}

// The instruments of the cues let go of are given back on the reading thread,
// which may be holding the synthesizer's loading lock for a long while.
void Engine::GiveBackInstruments() {
    if (!synth_.Released()) return;
    {
        std::lock_guard lock(mutex_);
        give_back_ = true;
    }
    to_read_.notify_one();
}

void Engine::Deliver(const std::vector<Report>& reports, bool fell_silent) {
    if (reports.empty() && !fell_silent) return;
    std::lock_guard lock(report_mutex_);
    if (!reporting_) return;
    if (options_.failed)
        for (const Report& r : reports) options_.failed(r.path, r.why.problem(), r.why.reason());
    if (fell_silent && options_.silent) options_.silent();
}

// Once quit: the fade is rendered (an output still opening may already be
// taking sound), then the outputs close on their own threads, each waking
// this one as it ends; those that have ended are joined, a stuck one is left
// to end by itself.
void Engine::EndOutputs(std::uint64_t faded) {
    const auto fade_until = Steady::now() + kQuitFade;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            // An output at rest has nothing to fade.
            if (!current_ || resting_ || current_->state() == OutputSlot::State::kGivenUp ||
                (player_.Applied(faded) && player_.OnlySilenceBuffered(Now()))) {
                if (current_) Retire();
                break;
            }
        }
        if (Steady::now() >= fade_until) {
            std::lock_guard lock(mutex_);
            if (current_) Retire();
            break;
        }
        bell_->Wait(fade_until);
    }
    const auto deadline = Steady::now() + kOutputsEnd;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            JoinClosedOutputs();
            if (closing_.empty()) return;
        }
        if (Steady::now() >= deadline) break;
        bell_->Wait(deadline);
    }
    std::lock_guard lock(mutex_);
    closing_.clear();
}

// --- with mutex_ ------------------------------------------------------------

// The player plays the cue: on the output open or opening, or else on a new one.
void Engine::Start(const std::shared_ptr<Cue>& cue) {
    title_ = cue->title;
    // The audio thread itself writes the cue over the silence its output
    // still holds: a flush from here could drop the cue's first block.
    player_.Play(cue);
    if (current_ && resting_) {
        // A server gone meanwhile: a stream of its own, anew. Either way the
        // engine's thread looks at the output again.
        Output* output = current_->output();
        resting_ = false;
        if (output && output->Alive())
            output->Resume();
        else
            Retire();
        bell_->Ring();
    }
    if (!current_) StartSlot(false);  // which wakes the engine's thread once it is open
    Kick();
}

// No output open or opening.
void Engine::StartSlot(bool prepare) {
    player_.Reset();  // no audio thread runs: a new output starts from silence
    OutputRequest request;
    request.sample_rate = options_.sample_rate;
    request.period_size = options_.period_size;
    request.title = title_;
    request.prepare = prepare;
    preparing_ = prepare;
    resting_ = false;
    current_ = std::make_unique<OutputSlot>(
        open_, request, player_, [bell = bell_] { bell->Ring(); }, Now());
}

void Engine::Kick() {
    if (Output* output = current_ ? current_->output() : nullptr) output->Kick();
}

// With mutex_ (the engine's thread, or a Play that finds the output at rest
// dead): from now on nothing is heard from the current output, and it
// ends on its own thread.
void Engine::Retire() {
    current_->Close();
    closing_.push_back(std::move(current_));
}

// The file that was to play goes on without sound, its reason told: its
// position runs on with the clock, so the window's watch ends it on time and
// a sequence keeps its pace, its next repetition trying a new output (a
// restarted server is heard again). The player lets it go: no later output is
// to take it up where its sound stopped.
void Engine::GoOnSilently(const Result<>& why, std::vector<Report>& reports) {
    Cue* cue = player_.Wanted();
    if (!cue || player_.HeardFrame(*cue, Now()) >= cue->end_frame) return;
    FreezeSilent();
    // It goes on from what was heard of it.
    cue->played.store(player_.HeardFrame(*cue, Now()), std::memory_order_release);
    cue->heard_origin.store(NAN, std::memory_order_release);
    cue->silent_since.store(Now(), std::memory_order_release);
    silent_ = cue;
    player_.Stop(cue, true, Now());
    reports.push_back({cue->path, why});
}

// A silent file stopped or replaced keeps the position it had reached.
void Engine::FreezeSilent() {
    if (!silent_) return;
    const auto frame = static_cast<std::int64_t>(Position(*silent_) * options_.sample_rate + 0.5);
    silent_->played.store(frame, std::memory_order_release);
    silent_->silent_since.store(-1.0, std::memory_order_release);
    silent_ = nullptr;
}

// --- any thread -------------------------------------------------------------

void Engine::Quit() {
    {
        std::lock_guard lock(report_mutex_);
        reporting_ = false;
    }
    {
        std::lock_guard lock(mutex_);
        if (quitting_) return;
        quitting_ = true;
        FreezeSilent();
        quit_serial_ = player_.StopAll();
        Kick();
    }
    to_read_.notify_all();
    bell_->Ring();
}

// --- for tests and measurements ---------------------------------------------

bool Engine::OutputOpen() const {
    std::lock_guard lock(mutex_);
    return current_ && current_->output();
}

double Engine::OutputLatency() const {
    std::lock_guard lock(mutex_);
    Output* output = current_ ? current_->output() : nullptr;
    return output ? output->Latency() : -1.0;
}

std::uint64_t Engine::OutputUnderruns() const {
    std::lock_guard lock(mutex_);
    Output* output = current_ ? current_->output() : nullptr;
    return output ? output->Underruns() : 0;
}

void Engine::Look() { bell_->Ring(); }

}  // namespace quobrel::fluid
