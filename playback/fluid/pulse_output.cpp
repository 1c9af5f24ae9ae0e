#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>

#include "playback/fluid/output.h"
#include "playback/fluid/realtime.h"

namespace quobrel::fluid {

namespace {

// The stream's buffer and how much the server asks for at a time: a large
// queue and a small sink. The server and we wake about once a second to
// move a second of audio, and with ADJUST_LATENCY the sink itself keeps only
// (2000 - 2 x 990) / 2 = 10 ms, all that a write over the queue must wait
// for (and all the sink is asked to rewind). What is to be heard at once (a
// Play, a Stop) does not wait in the queue: it is written over it, where the
// listener is, as soon as it is asked for (Kick); the player is told when
// each block will be heard, so that it knows where that is.
constexpr pa_usec_t kTargetLatencyUs = 2'000'000;
constexpr pa_usec_t kRequestUs = 990'000;
constexpr pa_usec_t kSinkUs = 10'000;  // what the sink keeps, until the server tells
// PipeWire's PulseAudio service keeps the queue in a ring buffer and runs
// the stream's node at (2030 - 2 x 1000) / 2 = 15 ms, a quantum of 512
// frames: what it has handed to its graph it cannot take back, so a write
// over the queue is heard later than its own account says, by what is left
// of the quantum in flight: some 7 ms, measured on the null sink's monitor.
constexpr pa_usec_t kPipeWireTargetLatencyUs = 2'030'000;
constexpr pa_usec_t kPipeWireRequestUs = 1'000'000;
constexpr pa_usec_t kPipeWireInFlightUs = 7'000;
constexpr int kChunkFrames = 1024;
// What is written in one go is sent once the main loop's callback returns:
// after a block written over the queue (or a stream's first), only this
// much more follows at once, and the rest a moment later, so that the block
// and what follows it reach the server before the block has been played.
constexpr int kLeadFrames = 4096;
constexpr pa_usec_t kAgainUs = 2'000;  // a render that could not take what it was told tries again
constexpr pa_usec_t kOpenTimeoutUs = 1'400'000;  // within the engine's own bound
constexpr pa_usec_t kTickUs = 10'000;             // how often a waiting open looks at the clock
constexpr pa_usec_t kPingUs = 1'000'000;          // how often the server is asked whether it is there, and where it is
constexpr pa_usec_t kLatencyWaitUs = 50'000;      // the longest the window's thread waits for a timing update

// FluidSynth's own PulseAudio driver keeps a one-period buffer that it fills
// with blocking writes: a low latency there costs 5 to 10 % of a core. An
// asynchronous stream that the server asks to refill costs a tenth of that.
class PulseOutput final : public Output {
public:
    // period: the frames rendered at once on a kick when the buffer is full.
    PulseOutput(double rate, int period, RenderFunction render, void* data, std::string title)
        : render_(render),
          data_(data),
          kick_frames_(std::max(1, period)),
          kick_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
          title_(std::move(title)) {
        spec_.format = PA_SAMPLE_FLOAT32NE;
        spec_.rate = static_cast<std::uint32_t>(rate);
        spec_.channels = 2;
    }

    ~PulseOutput() override {
        if (loop_) Disconnect();
        if (kick_fd_ >= 0) ::close(kick_fd_);
    }

    void Disconnect() {
        pa_threaded_mainloop_lock(loop_);
        if (kicked_) pa_threaded_mainloop_get_api(loop_)->io_free(kicked_);
        FreeTick();
        if (ping_timer_) pa_threaded_mainloop_get_api(loop_)->time_free(ping_timer_);
        if (more_) pa_threaded_mainloop_get_api(loop_)->time_free(more_);
        if (ping_) {
            pa_operation_cancel(ping_);
            pa_operation_unref(ping_);
        }
        if (stream_) pa_stream_disconnect(stream_);
        if (context_) pa_context_disconnect(context_);
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        if (stream_) pa_stream_unref(stream_);
        if (context_) pa_context_unref(context_);
        pa_threaded_mainloop_free(loop_);
    }

    Result<> Open(const std::atomic<bool>& cancel, bool prepare, bool& hung, bool& declined) {
        prepare_ = prepare;
        cancel_ = &cancel;
        deadline_ = pa_rtclock_now() + kOpenTimeoutUs;
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return Fail("cannot create a PulseAudio main loop");
        pa_proplist* props = pa_proplist_new();
        // The names the desktop knows the program by: its desktop entry's and icon's.
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Quobrel");
        pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "se.quobrel.quobrel");
        pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, "se.quobrel.quobrel");
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
        context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Quobrel", props);
        pa_proplist_free(props);
        if (!context_) return Fail("cannot create a PulseAudio context");
        pa_context_set_state_callback(context_, &PulseOutput::OnContextState, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return ServerFailure();

        pa_threaded_mainloop_lock(loop_);
        Result<> opened = OpenLocked(hung, declined);
        pa_threaded_mainloop_unlock(loop_);
        if (opened) alive_.store(true);
        return opened;
    }

    bool Alive() const override { return alive_.load(); }
    // One short system call, from any thread.
    void Kick() override {
        const std::uint64_t one = 1;
        if (kick_fd_ >= 0) [[maybe_unused]] ssize_t n = write(kick_fd_, &one, sizeof one);
    }
    std::uint64_t Answers() const override { return answers_.load(); }
    // On PipeWire, whose service takes some 20 ms to link a new stream into
    // its graph: corked, its queue dropped, until Resume.
    bool Rest() override {
        if (!pipewire_) return false;
        resting_.store(true);
        Kick();
        return true;
    }
    void Resume() override { resting_.store(false); }
    // The main loop's thread renders: it was seen as the context connected.
    void GoRealtime() override { MakeRealtime(loop_thread_.load(), kAudioPriority); }
    std::uint64_t Underruns() const override { return underruns_.load(); }
    // On the engine's thread: the property list is made and sent here, under
    // the main loop's lock (held by its thread only while it renders a
    // block), so that the thread that renders allocates nothing of ours.
    void Title(const std::string& title) override {
        if (title.empty() || title == title_ || !stream_) return;
        title_ = title;
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_NAME, title_.c_str());
        pa_threaded_mainloop_lock(loop_);
        if (pa_operation* op = pa_stream_proplist_update(stream_, PA_UPDATE_REPLACE, props, nullptr, nullptr))
            pa_operation_unref(op);
        pa_threaded_mainloop_unlock(loop_);
        pa_proplist_free(props);
    }

    // From a fresh timing update, waited for at most kLatencyWaitUs: a server
    // that does not answer leaves the last one known. The main loop holds the
    // lock only while it runs a callback.
    double Latency() const override {
        pa_threaded_mainloop_lock(loop_);
        if (pa_operation* op = pa_stream_update_timing_info(stream_, &PulseOutput::OnUpdated, loop_)) {
            const pa_usec_t deadline = pa_rtclock_now() + kLatencyWaitUs;
            pa_time_event* wake = pa_context_rttime_new(context_, deadline, &PulseOutput::OnDeadline, loop_);
            while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && pa_rtclock_now() < deadline)
                pa_threaded_mainloop_wait(loop_);
            if (wake) pa_threaded_mainloop_get_api(loop_)->time_free(wake);
            pa_operation_unref(op);
        }
        pa_usec_t us = 0;
        int negative = 0;
        const bool ok = pa_stream_get_latency(stream_, &us, &negative) == 0;
        pa_threaded_mainloop_unlock(loop_);
        return ok ? (negative ? 0.0 : us / 1e6) : -1.0;
    }

private:
    static Result<> Fail(const char* why) { return Result<>::Fail(Problem::kNoOutput, why); }
    Result<> ServerFailure() const {
        return Result<>::Fail(Problem::kNoOutput, std::string("PulseAudio: ") + pa_strerror(pa_context_errno(context_)));
    }

    // With the main loop locked.
    Result<> OpenLocked(bool& hung, bool& declined) {
        if (pa_threaded_mainloop_start(loop_) < 0) return Fail("cannot start the PulseAudio main loop");
        // A server that accepts the connection and then says nothing (stopped,
        // or hung after a suspend) must not hold the open for libpulse's 30 s.
        tick_ = pa_context_rttime_new(context_, pa_rtclock_now() + kTickUs, &PulseOutput::OnTick, this);
        if (Result<> ready = AwaitReady([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; },
                                        [this] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); }, hung);
            !ready)
            return ready;
        // PipeWire's service says so in its name.
        if (pa_operation* op = pa_context_get_server_info(context_, &PulseOutput::OnServerInfo, this)) pa_operation_unref(op);
        if (Result<> known = AwaitReady([this] { return server_known_; },
                                        [this] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); }, hung);
            !known)
            return known;
        // PulseAudio opens a stream at once: nothing to prepare there.
        if (prepare_ && !pipewire_) {
            declined = true;
            return Fail("PulseAudio opens a stream as quickly at the Play");
        }

        if (title_.empty()) title_ = "Quobrel";
        stream_ = pa_stream_new(context_, title_.c_str(), &spec_, nullptr);  // its media.name
        if (!stream_) return Fail("cannot create a PulseAudio stream");
        pa_stream_set_state_callback(stream_, &PulseOutput::OnStreamState, this);
        pa_stream_set_write_callback(stream_, &PulseOutput::OnWrite, this);
        pa_stream_set_underflow_callback(stream_, &PulseOutput::OnUnderflow, this);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(pipewire_ ? kPipeWireTargetLatencyUs : kTargetLatencyUs, &spec_));
        attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(pipewire_ ? kPipeWireRequestUs : kRequestUs, &spec_));
        if (pipewire_) at_once_ = kPipeWireInFlightUs / 1e6;
        // Playback starts with the first block, not once the queue is full.
        attr.prebuf = static_cast<std::uint32_t>(kChunkFrames * pa_frame_size(&spec_));
        attr.fragsize = static_cast<std::uint32_t>(-1);
        // A prepared stream waits corked for its Play.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | (prepare_ ? PA_STREAM_START_CORKED : 0));
        corked_ = resting_ = prepare_;
        if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) return ServerFailure();
        if (Result<> ready = AwaitReady([this] { return pa_stream_get_state(stream_) == PA_STREAM_READY; },
                                        [this] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)); }, hung);
            !ready)
            return ready;
        FreeTick();
        ping_timer_ = pa_context_rttime_new(context_, pa_rtclock_now() + kPingUs, &PulseOutput::OnPingTime, this);
        if (kick_fd_ >= 0)
            kicked_ = pa_threaded_mainloop_get_api(loop_)->io_new(pa_threaded_mainloop_get_api(loop_), kick_fd_,
                                                                   PA_IO_EVENT_INPUT, &PulseOutput::OnKick, this);
        return Result<>::Ok();
    }

    // With the main loop locked: waits for the context or the stream to be
    // ready, to fail, or for the open to be given up.
    template <typename Ready, typename Failed>
    Result<> AwaitReady(Ready ready, Failed failed, bool& hung) {
        for (;;) {
            if (ready()) return Result<>::Ok();
            if (failed()) return ServerFailure();
            if (GaveUp()) {
                hung = true;
                return Fail("the sound server does not answer");
            }
            pa_threaded_mainloop_wait(loop_);
        }
    }

    static void OnServerInfo(pa_context*, const pa_server_info* info, void* self) {
        auto* out = static_cast<PulseOutput*>(self);
        out->pipewire_ = info && info->server_name && std::strstr(info->server_name, "PipeWire");
        out->server_known_ = true;
        pa_threaded_mainloop_signal(out->loop_, 0);
    }
    static void OnUpdated(pa_stream*, int, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }
    // On the main loop's thread, from a fresh timing update: when what has
    // been written will have been heard, and how long a write over the queue
    // waits in the sink.
    void Resync() {
        const pa_timing_info* info = pa_stream_get_timing_info(stream_);
        pa_usec_t us = 0;
        int negative = 0;
        if (!info || info->write_index_corrupt || info->read_index_corrupt ||
            pa_stream_get_latency(stream_, &us, &negative) != 0)
            return;
        const double now = Seconds();
        at_once_ = double(info->sink_usec + info->transport_usec + (pipewire_ ? kPipeWireInFlightUs : 0)) / 1e6;
        head_ = now + (negative ? 0.0 : double(us) / 1e6);
    }
    static double Seconds() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    static void OnDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }
    // A timing update every kPingUs, one at a time: its answer tells that the
    // server is there even while its device, suspended, asks for no audio.
    static void OnPingTime(pa_mainloop_api*, pa_time_event* e, const struct timeval*, void* self) {
        auto* out = static_cast<PulseOutput*>(self);
        pa_context_rttime_restart(out->context_, e, pa_rtclock_now() + kPingUs);
        if (!out->ping_) out->ping_ = pa_stream_update_timing_info(out->stream_, &PulseOutput::OnPinged, out);
    }
    static void OnPinged(pa_stream*, int success, void* self) {
        auto* out = static_cast<PulseOutput*>(self);
        if (success) {
            out->answers_.fetch_add(1, std::memory_order_relaxed);  // not libpulse's own timeout
            out->Resync();
        }
        if (out->ping_) pa_operation_unref(out->ping_);
        out->ping_ = nullptr;
    }
    // With the main loop locked.
    void FreeTick() {
        if (tick_) pa_threaded_mainloop_get_api(loop_)->time_free(tick_);
        tick_ = nullptr;
    }
    bool GaveUp() const { return cancel_->load() || pa_rtclock_now() >= deadline_; }
    // Wakes a waiting open so that it can look at the clock and the cancel flag.
    static void OnTick(pa_mainloop_api*, pa_time_event* e, const struct timeval*, void* self) {
        auto* out = static_cast<PulseOutput*>(self);
        pa_context_rttime_restart(out->context_, e, pa_rtclock_now() + kTickUs);
        pa_threaded_mainloop_signal(out->loop_, 0);
    }

    static void OnContextState(pa_context* c, void* self) {
        auto* out = static_cast<PulseOutput*>(self);
        out->loop_thread_.store(gettid(), std::memory_order_relaxed);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) out->alive_.store(false);
        pa_threaded_mainloop_signal(out->loop_, 0);
    }
    static void OnStreamState(pa_stream* s, void* self) {
        auto* out = static_cast<PulseOutput*>(self);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) out->alive_.store(false);
        pa_threaded_mainloop_signal(out->loop_, 0);
    }
    // On the main loop's thread, whenever the server wants more audio.
    static void OnUnderflow(pa_stream*, void* self) {
        static_cast<PulseOutput*>(self)->underruns_.fetch_add(1, std::memory_order_relaxed);
    }
    static void OnWrite(pa_stream* s, size_t bytes, void* self) {
        auto* out = static_cast<PulseOutput*>(self);
        out->answers_.fetch_add(1, std::memory_order_relaxed);
        if (out->Corked()) return;
        out->Fill(s, bytes);
    }
    // On the main loop's thread, when the player has something to be heard at
    // once: it renders now, what the server would ask for or one block more.
    static void OnKick(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* self) {
        auto* out = static_cast<PulseOutput*>(self);
        std::uint64_t kicks = 0;
        [[maybe_unused]] ssize_t n = read(fd, &kicks, sizeof kicks);
        if (pa_stream_get_state(out->stream_) != PA_STREAM_READY) return;
        const bool resume = out->corked_ && !out->resting_.load();
        if (out->Corked() && !resume) return;
        const size_t writable = pa_stream_writable_size(out->stream_);
        if (writable == static_cast<size_t>(-1)) return;
        if (resume) out->head_ = 0;  // it starts from nothing: what is rendered now goes first
        out->Fill(out->stream_, std::max(writable, static_cast<size_t>(out->kick_frames_) * 2 * sizeof(float)));
        // Uncorked once the Play's first block is there to be played.
        if (resume && pa_stream_get_state(out->stream_) == PA_STREAM_READY) {
            out->corked_ = false;
            if (pa_operation* op = pa_stream_cork(out->stream_, 0, nullptr, nullptr)) pa_operation_unref(op);
        }
    }
    // On the main loop's thread: corks the stream, its queue dropped, when
    // the engine wants it to rest; true while it is corked.
    bool Corked() {
        if (resting_.load() && !corked_) {
            corked_ = true;
            if (pa_operation* op = pa_stream_cork(stream_, 1, nullptr, nullptr)) pa_operation_unref(op);
            if (pa_operation* op = pa_stream_flush(stream_, nullptr, nullptr)) pa_operation_unref(op);
        }
        return corked_;
    }
    static void OnMore(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
        auto* out = static_cast<PulseOutput*>(self);
        if (pa_stream_get_state(out->stream_) != PA_STREAM_READY || out->Corked()) return;
        const size_t writable = pa_stream_writable_size(out->stream_);
        if (writable == static_cast<size_t>(-1)) return;
        out->Fill(out->stream_, out->again_ ? std::max(writable, static_cast<size_t>(out->kick_frames_) * 2 * sizeof(float)) : writable);
    }
    // Fills the rest in the main loop's next turn, once what was written has
    // been sent; or, for a render that could not take what it was told, a
    // little later.
    void FillSoon(pa_usec_t in = 0) {
        if (more_)
            pa_context_rttime_restart(context_, more_, pa_rtclock_now() + in);
        else
            more_ = pa_context_rttime_new(context_, pa_rtclock_now() + in, &PulseOutput::OnMore, this);
    }
    void Fill(pa_stream* s, size_t bytes) {
        if (more_) pa_context_rttime_restart(context_, more_, PA_USEC_INVALID);  // this fill does it
        again_ = false;
        if (!FillBlocks(s, bytes))
            FillSoon();
        else if (again_)
            FillSoon(kAgainUs);
    }
    // False when the rest is to be filled in the main loop's next turn.
    // Blocks are rendered kChunkFrames at a time into buffers of the server's
    // memory pool, each written whole: the server hands a buffer back once it
    // has played it, a wake-up of ours each time, so the fewer the better.
    bool FillBlocks(pa_stream* s, size_t bytes) {
        constexpr size_t kFrame = 2 * sizeof(float);
        while (bytes >= kFrame) {
            if (lead_ == 0 && fresh_) lead_ = kLeadFrames;
            fresh_ = false;
            void* buffer = nullptr;
            size_t n = bytes;
            if (pa_stream_begin_write(s, &buffer, &n) < 0 || !buffer) return true;
            auto* interleaved = static_cast<float*>(buffer);
            const size_t room = n / kFrame;
            size_t filled = 0;
            bool later = false;  // the rest in the main loop's next turn
            while (filled < room) {
                const int frames = static_cast<int>(std::min<size_t>(room - filled, kChunkFrames));
                const double now = Seconds();
                BlockTiming timing{now, std::max(head_ - now, at_once_), at_once_};
                const bool over = render_(data_, frames, left_.data(), right_.data(), &timing);
                again_ = again_ || timing.again;
                head_ = (over ? now + at_once_ : now + timing.queued) + frames / double(spec_.rate);
                if (over) {
                    // What is to be heard at once is written over what is
                    // queued: what came before it in this buffer first.
                    if (filled > 0 && pa_stream_write(s, buffer, filled * kFrame, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                        return true;
                    if (filled == 0) pa_stream_cancel_write(s);
                    Interleave(frames, over_.data());
                    if (pa_stream_write(s, over_.data(), frames * kFrame, nullptr, 0, PA_SEEK_RELATIVE_ON_READ) < 0)
                        return true;
                    bytes -= (filled + static_cast<size_t>(frames)) * kFrame;
                    lead_ = kLeadFrames;
                    filled = 0;
                    break;
                }
                Interleave(frames, interleaved + 2 * filled);
                filled += static_cast<size_t>(frames);
                if (lead_ > 0 && (lead_ -= std::min(lead_, frames)) == 0 && filled * kFrame < bytes) {
                    later = true;
                    break;
                }
            }
            if (filled > 0) {
                if (pa_stream_write(s, buffer, filled * kFrame, nullptr, 0, PA_SEEK_RELATIVE) < 0) return true;
                bytes -= filled * kFrame;
            }
            if (later) return false;
        }
        return true;
    }
    void Interleave(int frames, float* to) const {
        for (int i = 0; i < frames; ++i) {
            to[2 * i] = left_[static_cast<size_t>(i)];
            to[2 * i + 1] = right_[static_cast<size_t>(i)];
        }
    }

    RenderFunction render_;
    void* data_;
    const int kick_frames_;
    pa_sample_spec spec_{};
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::atomic<bool> alive_{false};
    std::atomic<std::uint64_t> answers_{0};
    std::atomic<pid_t> loop_thread_{0};
    std::atomic<std::uint64_t> underruns_{0};
    pa_time_event* ping_timer_ = nullptr;
    pa_operation* ping_ = nullptr;
    const std::atomic<bool>* cancel_ = nullptr;
    pa_usec_t deadline_ = 0;
    pa_time_event* tick_ = nullptr;
    int kick_fd_ = -1;
    pa_io_event* kicked_ = nullptr;
    std::string title_;  // the stream's media name, as the server was told it
    std::array<float, kChunkFrames> left_{}, right_{};
    std::array<float, 2 * kChunkFrames> over_{};  // a block written over the queue
    // Main loop's thread: when the last frame written will have been heard
    // (steady clock), and how long a block written over the queue waits.
    double head_ = 0;
    double at_once_ = kSinkUs / 1e6;
    bool prepare_ = false;
    std::atomic<bool> resting_{false};  // as the engine wants it
    bool corked_ = false;               // main loop's thread: as it is
    bool server_known_ = false;
    bool pipewire_ = false;  // PipeWire's PulseAudio service
    bool fresh_ = true;      // nothing written yet
    bool again_ = false;     // a render could not take what it was told
    int lead_ = 0;       // frames still to go before the rest of a fill waits for the next turn
    pa_time_event* more_ = nullptr;
};

}  // namespace

OpenAttempt OpenPulseOutput(const OutputRequest& request) {
    auto out = std::make_unique<PulseOutput>(request.sample_rate, request.period_size, request.render, request.data,
                                             request.title);
    bool hung = false, declined = false;
    if (Result<> opened = out->Open(*request.cancel, request.prepare, hung, declined); !opened)
        return {Result<std::unique_ptr<Output>>::From(opened), hung, declined};
    return {Result<std::unique_ptr<Output>>::Ok(std::move(out)), false, false};
}

}  // namespace quobrel::fluid
