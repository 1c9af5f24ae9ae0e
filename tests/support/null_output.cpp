// Outputs without a sound card, for tests and measurements: audio is pulled
// on a thread of the output's own, as a sound server would pull it.
#include "tests/support/null_output.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace quobrel::testing {

using fluid::OutputRequest;
using fluid::RenderFunction;

class NullOutput final : public fluid::Output {
public:
    NullOutput(const OutputRequest& request, std::shared_ptr<NullOutputControl> control, double speed, std::FILE* file)
        : render_(request.render),
          data_(request.data),
          rate_(request.sample_rate),
          period_(request.period_size),
          speed_(speed),
          control_(std::move(control)),
          file_(file),
          queued_(static_cast<std::size_t>(control_ ? control_->queued_blocks : 2), false) {
        if (file_) header_written_ = WriteHeader();  // before the thread writes audio after it
        if (control_) {
            control_->opened.fetch_add(1);
            if (control_->manual()) control_->Attach(this);
        }
        thread_ = std::thread([this] { control_ && control_->manual() ? Serve() : Run(); });
    }

    ~NullOutput() override {
        if (control_ && control_->manual())
            control_->Detach(this);  // stops Serve, under the lock it waits with
        else
            stop_.store(true);
        thread_.join();
        if (file_) {
            FinishWave();
            std::fclose(file_);
        }
        if (control_) control_->closed.fetch_add(1);
    }

    void Kick() override {
        if (control_) control_->kicks.fetch_add(1);
    }
    // A test's pulls go to the output that opens next.
    void Closing() override {
        if (control_ && control_->manual()) control_->Detach(this);
    }

    bool Alive() const override { return !(control_ && control_->die.load()); }
    // A server that is there answers whenever it is asked; a hung one no more.
    std::uint64_t Answers() const override {
        if (control_ && control_->hang.load()) return 0;
        return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }

    bool header_written() const { return header_written_; }

private:
    friend class NullOutputControl;

    // A WAV header for 32-bit float stereo; its sizes are written at the end.
    bool WriteHeader() {
        unsigned char h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                               16, 0, 0, 0, 3, 0, 2, 0};
        const auto rate = static_cast<std::uint32_t>(rate_);
        Put32(h + 24, rate);
        Put32(h + 28, rate * 8);
        h[32] = 8;
        h[34] = 32;
        std::memcpy(h + 36, "data", 4);
        return std::fwrite(h, 1, sizeof h, file_) == sizeof h;
    }

    static void Put32(unsigned char* p, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
    }

    void Pull(float* left, float* right, int frames) {
        const bool over = render_(data_, frames, left, right, nullptr);
        if (control_ && control_->tap) control_->tap(left, right, frames);
        if (over) {
            if (control_) {
                control_->overwrites.fetch_add(1);
                control_->dropped_sound.fetch_add(static_cast<int>(std::count(queued_.begin(), queued_.end(), true)));
            }
            std::fill(queued_.begin(), queued_.end(), false);
        }
        bool sound = false;
        for (int i = 0; i < frames && !sound; ++i) sound = left[i] != 0.0f || right[i] != 0.0f;
        queued_.erase(queued_.begin());
        queued_.push_back(sound);
        if (!file_) return;
        interleaved_.resize(2 * static_cast<std::size_t>(frames));
        for (int i = 0; i < frames; ++i) {
            interleaved_[2 * i] = left[i];
            interleaved_[2 * i + 1] = right[i];
        }
        bytes_ += std::fwrite(interleaved_.data(), sizeof(float), interleaved_.size(), file_) * sizeof(float);
    }

    // At a sound card's pace times speed, or as fast as it can at speed 0.
    void Run() {
        std::vector<float> l(static_cast<std::size_t>(period_)), r(l.size());
        const auto period = std::chrono::duration<double>(period_ / rate_ / (speed_ > 0 ? speed_ : 1.0));
        auto next = std::chrono::steady_clock::now();
        while (!stop_.load()) {
            if (!Alive() || (control_ && control_->hang.load())) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                next = std::chrono::steady_clock::now();  // a device that comes back starts from now
                continue;
            }
            const auto started = std::chrono::steady_clock::now();
            Pull(l.data(), r.data(), period_);
            if (speed_ > 0) {
                const auto done = std::chrono::steady_clock::now();
                const auto step = std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
                next += step;
                const bool late = done > next + step;  // past two blocks of buffer
                if (control_) {
                    const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(done - started).count();
                    if (ns > control_->worst_block_ns.load()) control_->worst_block_ns.store(ns);
                    if (late) control_->underruns.fetch_add(1);
                }
                if (late) next = done;  // a sound card would start over from now
                std::this_thread::sleep_until(next);
            }
        }
    }

    // Pulls only what NullOutputControl::Pull asks for.
    void Serve() {
        std::unique_lock lock(control_->mutex_);
        for (;;) {
            control_->changed_.wait(lock, [this] { return stop_.load() || (control_->request_ && control_->current_ == this); });
            if (stop_.load()) return;
            NullOutputControl::Request* request = control_->request_;
            Pull(request->left, request->right, request->frames);
            request->done = true;
            control_->request_ = nullptr;
            control_->changed_.notify_all();
        }
    }

    void FinishWave() {
        unsigned char size[4];
        Put32(size, static_cast<std::uint32_t>(36 + bytes_));
        std::fseek(file_, 4, SEEK_SET);
        std::fwrite(size, 1, 4, file_);
        Put32(size, static_cast<std::uint32_t>(bytes_));
        std::fseek(file_, 40, SEEK_SET);
        std::fwrite(size, 1, 4, file_);
    }

    RenderFunction render_;
    void* data_;
    double rate_;
    int period_;
    double speed_;
    std::shared_ptr<NullOutputControl> control_;
    std::FILE* file_;
    bool header_written_ = false;
    std::size_t bytes_ = 0;
    std::vector<bool> queued_;  // whether each block still queued holds sound
    std::vector<float> interleaved_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void NullOutputControl::Attach(NullOutput* output) {
    std::lock_guard lock(mutex_);
    current_ = output;
    changed_.notify_all();
}

void NullOutputControl::Detach(NullOutput* output) {
    std::lock_guard lock(mutex_);
    output->stop_.store(true);
    if (current_ == output) current_ = nullptr;
    changed_.notify_all();
}

void NullOutputControl::PullOrSilence(float* left, float* right, int frames) {
    if (Serve(left, right, frames, false)) return;
    std::fill(left, left + frames, 0.0f);
    std::fill(right, right + frames, 0.0f);
}

bool NullOutputControl::AwaitOutput() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(2), [this] { return current_ != nullptr; });
}

bool NullOutputControl::Pull(float* left, float* right, int frames) { return Serve(left, right, frames, true); }

bool NullOutputControl::Serve(float* left, float* right, int frames, bool await_output) {
    std::unique_lock lock(mutex_);
    Request request{left, right, frames, false};
    while (!request.done) {
        // An output closed before it served the request: the next one serves it, if any is awaited.
        if (!current_ && !await_output) return false;
        if (!changed_.wait_for(lock, std::chrono::seconds(2), [this] { return current_ != nullptr; })) return false;
        NullOutput* serving = current_;
        request_ = &request;
        changed_.notify_all();
        changed_.wait(lock, [&] { return request.done || current_ != serving; });
        if (!request.done) request_ = nullptr;
    }
    return true;
}

namespace {

class TappedOutput final : public fluid::Output {
public:
    struct Tap {
        RenderFunction render;
        void* data;
        std::function<void(const float*, const float*, int)> see;
        static bool Render(void* self, int frames, float* left, float* right, fluid::BlockTiming* timing) {
            auto* tap = static_cast<Tap*>(self);
            const bool now = tap->render(tap->data, frames, left, right, timing);
            tap->see(left, right, frames);
            return now;
        }
    };
    TappedOutput(std::unique_ptr<Tap> tap, std::unique_ptr<fluid::Output> inner)
        : tap_(std::move(tap)), inner_(std::move(inner)) {}
    ~TappedOutput() override { inner_.reset(); }  // before the tap it renders through
    bool Alive() const override { return inner_->Alive(); }
    std::uint64_t Answers() const override { return inner_->Answers(); }
    void Kick() override { inner_->Kick(); }
    void Closing() override { inner_->Closing(); }
    double Latency() const override { return inner_->Latency(); }
    void GoRealtime() override { inner_->GoRealtime(); }
    std::uint64_t Underruns() const override { return inner_->Underruns(); }
    bool Rest() override { return inner_->Rest(); }
    void Resume() override { inner_->Resume(); }
    void Title(const std::string& title) override { inner_->Title(title); }

private:
    std::unique_ptr<Tap> tap_;
    std::unique_ptr<fluid::Output> inner_;
};

}  // namespace

fluid::OutputFactory TappedOutputs(fluid::OutputFactory inner,
                                   std::function<void(const float* left, const float* right, int frames)> tap) {
    return [inner, tap](const OutputRequest& request) -> Result<std::unique_ptr<fluid::Output>> {
        auto t = std::make_unique<TappedOutput::Tap>(TappedOutput::Tap{request.render, request.data, tap});
        OutputRequest r = request;
        r.render = &TappedOutput::Tap::Render;
        r.data = t.get();
        Result<std::unique_ptr<fluid::Output>> out = inner(r);
        if (!out) return out;
        return Result<std::unique_ptr<fluid::Output>>::Ok(std::make_unique<TappedOutput>(std::move(t), std::move(out).value()));
    };
}

fluid::OutputFactory NullOutputs(std::shared_ptr<NullOutputControl> control, double speed) {
    return [control, speed](const OutputRequest& request) -> Result<std::unique_ptr<fluid::Output>> {
        return Result<std::unique_ptr<fluid::Output>>::Ok(std::make_unique<NullOutput>(request, control, speed, nullptr));
    };
}

fluid::OutputFactory FileOutputs(std::string path, std::shared_ptr<NullOutputControl> control, double speed) {
    return [path, control, speed](const OutputRequest& request) -> Result<std::unique_ptr<fluid::Output>> {
        using Out = Result<std::unique_ptr<fluid::Output>>;
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (!file) return Out::Fail("cannot write " + path + ": " + std::strerror(errno));
        auto out = std::make_unique<NullOutput>(request, control, speed, file);
        if (!out->header_written()) return Out::Fail("cannot write " + path);
        return Out::Ok(std::move(out));
    };
}

}  // namespace quobrel::testing
