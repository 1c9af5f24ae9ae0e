#include "playback/fluid/output_slot.h"

#include <pthread.h>

#include <algorithm>
#include <limits>

#include "playback/fluid/player.h"

namespace quobrel::fluid {

namespace {
// How often an open output's server is looked at, to tell whether it hangs.
constexpr double kLookEvery = 0.5;
// One look at the output counts at most this much of the time since the last
// against its server: the program may not have been running meanwhile
// (stopped, or the machine asleep), and that is not the server's doing.
constexpr double kLongestLook = 0.6;
}  // namespace

bool Gate::Render(void* self, int frames, float* left, float* right, BlockTiming* timing) {
    auto* gate = static_cast<Gate*>(self);
    gate->inside_.fetch_add(1);
    bool now = false;
    if (gate->open_.load()) {
        now = Player::Pull(gate->player_, frames, left, right, timing);
    } else {
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
    }
    gate->inside_.fetch_sub(1);
    return now;
}

void Gate::Shut() {
    open_.store(false);
    while (inside_.load() != 0) std::this_thread::yield();
}

// What the slot's thread uses: it outlives the slot when the thread does.
struct OutputSlot::Shared {
    explicit Shared(Player* player) : gate(player) {}
    Gate gate;
    std::atomic<bool> cancel{false};
    std::atomic<bool> ended{false};
    std::mutex mutex;  // guards the four below
    std::condition_variable told;
    bool opened = false;  // the open is done, either way
    std::unique_ptr<Output> output;
    Result<> failure = Result<>::Ok();
    bool close = false;
};

OutputSlot::OutputSlot(const OutputFactory& open, const OutputRequest& request, Player& player,
                       std::function<void()> wake, double now)
    : shared_(std::make_shared<Shared>(&player)), open_started_(now) {
    OutputRequest r = request;
    r.render = &Gate::Render;
    r.data = &shared_->gate;
    r.cancel = &shared_->cancel;
    thread_ = std::thread([s = shared_, open, r, wake = std::move(wake)] {
        pthread_setname_np(pthread_self(), "quobrel-output");
        Result<std::unique_ptr<Output>> opened = open(r);
        std::unique_lock lock(s->mutex);
        s->opened = true;
        if (opened)
            s->output = std::move(opened).value();
        else
            s->failure = Result<>::From(opened);
        Output* made = s->output.get();
        lock.unlock();
        wake();
        // The output is this thread's to destroy: it is there until told to close.
        if (made) made->GoRealtime();
        lock.lock();
        s->told.wait(lock, [&s] { return s->close; });
        std::unique_ptr<Output> output = std::move(s->output);
        lock.unlock();
        output.reset();  // a stuck device holds only this thread
        s->ended.store(true);
        wake();
    });
}

OutputSlot::~OutputSlot() {
    Close();
    if (Ended())
        thread_.join();
    else
        thread_.detach();
}

void OutputSlot::Look(double now) {
    if (state_ == State::kOpening) {
        std::unique_lock lock(shared_->mutex);
        if (shared_->opened && shared_->output) {
            output_ = shared_->output.get();
            lock.unlock();
            state_ = State::kOpen;
            answers_seen_ = output_->Answers();
            last_look_ = now;
            return;
        }
        if (shared_->opened) {
            Result<> failure = shared_->failure;
            lock.unlock();
            return GiveUp(std::move(failure));
        }
        lock.unlock();
        if (now - open_started_ > kOpenTimeout)
            GiveUp(Result<>::Fail(Problem::kNoOutput, "no sound output (the sound server does not answer)"));
        return;
    }
    if (state_ != State::kOpen) return;
    const double look = std::clamp(now - last_look_, 0.0, kLongestLook);
    last_look_ = now;
    if (const std::uint64_t answers = output_->Answers(); answers != answers_seen_) {
        answers_seen_ = answers;
        unanswered_ = 0;
    } else {
        unanswered_ += look;
    }
    if (!output_->Alive() || unanswered_ >= kUnansweredSeconds)
        GiveUp(Result<>::Fail(Problem::kOutputStopped, "the sound output stopped"));
}

// Whatever it was playing is over: nothing is to be heard from it again.
void OutputSlot::GiveUp(Result<> why) {
    shared_->cancel.store(true);
    shared_->gate.Shut();
    if (output_) output_->Closing();
    output_ = nullptr;
    state_ = State::kGivenUp;
    failure_ = std::move(why);
}

void OutputSlot::Close() {
    if (state_ == State::kClosing) return;
    shared_->cancel.store(true);
    shared_->gate.Shut();
    if (output_) output_->Closing();
    output_ = nullptr;
    state_ = State::kClosing;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->close = true;
    }
    shared_->told.notify_all();
}

bool OutputSlot::Ended() const { return shared_->ended.load(); }

double OutputSlot::NextLook() const {
    if (state_ == State::kOpening) return open_started_ + kOpenTimeout;
    if (state_ == State::kOpen) return last_look_ + kLookEvery;
    return std::numeric_limits<double>::infinity();
}

}  // namespace quobrel::fluid
