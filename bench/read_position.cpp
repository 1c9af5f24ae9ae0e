// Whether audio written at a stream's read position (PA_SEEK_RELATIVE_ON_READ)
// is heard at once: a tone plays, then silence is written over it at the read
// position, or appended as a plain write would be. When the tone ends is told
// two ways: by the playback stream's latency (the sound server's own account)
// and by when its last sample arrives on the null sink's monitor, read in
// blocks of 2 ms. PipeWire's account leaves out the graph's quantum in flight.
//
//   read_position TLENGTH_MS MINREQ_MS MONITOR_RATE
// The stream asks for TLENGTH_MS and MINREQ_MS with PA_STREAM_ADJUST_LATENCY.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 44100;

double NowMs() { return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count(); }

struct Probe {
    pa_threaded_mainloop* loop = nullptr;
    pa_stream* play = nullptr;
    long long written = 0;  // frames, counted from the last write at the read position
    bool silent = false;
    double phase = 0;
    int monitor_rate = kRate;
    double last_loud_heard = 0;  // on the monitor, ms on Clock

    void Write(std::size_t frames, pa_seek_mode_t mode) {
        void* buffer = nullptr;
        std::size_t bytes = frames * 2 * sizeof(float);
        if (pa_stream_begin_write(play, &buffer, &bytes) < 0 || !buffer) return;
        frames = std::min(frames, bytes / (2 * sizeof(float)));
        auto* f = static_cast<float*>(buffer);
        for (std::size_t i = 0; i < frames; ++i)
            f[2 * i] = f[2 * i + 1] = silent ? 0.0f : 0.3f * static_cast<float>(std::sin(phase += 0.06));
        pa_stream_write(play, buffer, frames * 2 * sizeof(float), nullptr, 0, mode);
        written += static_cast<long long>(frames);
    }
    static void OnWrite(pa_stream*, std::size_t bytes, void* self) {
        static_cast<Probe*>(self)->Write(bytes / (2 * sizeof(float)), PA_SEEK_RELATIVE);
    }
    static void OnRead(pa_stream* s, std::size_t, void* self) {
        auto* p = static_cast<Probe*>(self);
        const void* data = nullptr;
        std::size_t bytes = 0;
        while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &bytes) == 0 && bytes) {
            // The block's last frame has just been played on the sink.
            const double now = NowMs();
            if (data) {
                const auto* f = static_cast<const float*>(data);
                const std::size_t frames = bytes / (2 * sizeof(float));
                for (std::size_t i = 0; i < frames; ++i)
                    if (std::fabs(f[2 * i]) > 1e-3f) p->last_loud_heard = now - double(frames - i) * 1000.0 / p->monitor_rate;
            }
            pa_stream_drop(s);
        }
    }
    static void Signal(pa_stream*, int, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }
    static void OnState(pa_stream*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }
    static void OnContext(pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }
};

struct Spread {
    std::vector<double> v;
    void Print() {
        std::sort(v.begin(), v.end());
        std::printf("median %.1f min %.1f max %.1f", v[v.size() / 2], v.front(), v.back());
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: read_position TLENGTH_MS MINREQ_MS MONITOR_RATE\n");
        return 2;
    }
    Probe p;
    p.monitor_rate = std::atoi(argv[3]);
    const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, kRate, 2};
    const pa_sample_spec monitor_spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(p.monitor_rate), 2};
    p.loop = pa_threaded_mainloop_new();
    pa_context* c = pa_context_new(pa_threaded_mainloop_get_api(p.loop), "read position");
    pa_context_set_state_callback(c, &Probe::OnContext, p.loop);
    if (pa_context_connect(c, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return 1;
    pa_threaded_mainloop_lock(p.loop);
    pa_threaded_mainloop_start(p.loop);
    auto wait_ready = [&](pa_stream* s) {
        pa_stream_state_t state;
        while ((state = pa_stream_get_state(s)) != PA_STREAM_READY && PA_STREAM_IS_GOOD(state))
            pa_threaded_mainloop_wait(p.loop);
        return state == PA_STREAM_READY;
    };
    pa_context_state_t cs;
    while ((cs = pa_context_get_state(c)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(cs)) pa_threaded_mainloop_wait(p.loop);
    if (cs != PA_CONTEXT_READY) return 1;

    pa_stream* monitor = pa_stream_new(c, "monitor", &monitor_spec, nullptr);
    pa_stream_set_state_callback(monitor, &Probe::OnState, p.loop);
    pa_stream_set_read_callback(monitor, &Probe::OnRead, &p);
    pa_buffer_attr ma{static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                      static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(pa_usec_to_bytes(2000, &monitor_spec))};
    pa_stream_connect_record(monitor, "test.monitor", &ma, PA_STREAM_ADJUST_LATENCY);
    if (!wait_ready(monitor)) return 1;

    p.play = pa_stream_new(c, "tone", &format, nullptr);
    pa_stream_set_state_callback(p.play, &Probe::OnState, p.loop);
    pa_stream_set_write_callback(p.play, &Probe::OnWrite, &p);
    pa_buffer_attr a{static_cast<std::uint32_t>(-1),
                     static_cast<std::uint32_t>(pa_usec_to_bytes(std::atol(argv[1]) * 1000, &format)),
                     static_cast<std::uint32_t>(-1),
                     static_cast<std::uint32_t>(pa_usec_to_bytes(std::atol(argv[2]) * 1000, &format)),
                     static_cast<std::uint32_t>(-1)};
    pa_stream_connect_playback(p.play, nullptr, &a, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr);
    if (!wait_ready(p.play)) return 1;
    pa_threaded_mainloop_unlock(p.loop);

    for (const bool over : {true, false}) {
        Spread by_latency, on_monitor;
        for (int k = 0; k < 10; ++k) {
            pa_threaded_mainloop_lock(p.loop);
            p.silent = false;
            pa_threaded_mainloop_unlock(p.loop);
            // At varying moments of the server's cycle.
            std::this_thread::sleep_for(std::chrono::milliseconds(500 + 37 * k));
            pa_threaded_mainloop_lock(p.loop);
            const double at = NowMs();
            p.silent = true;
            long long silence_from = p.written;
            if (over) {
                p.written = silence_from = 0;
                p.Write(512, PA_SEEK_RELATIVE_ON_READ);
            }
            pa_threaded_mainloop_unlock(p.loop);
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            pa_threaded_mainloop_lock(p.loop);
            if (pa_operation* op = pa_stream_update_timing_info(p.play, &Probe::Signal, p.loop)) {
                while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(p.loop);
                pa_operation_unref(op);
            }
            pa_usec_t latency = 0;
            int negative = 0;
            pa_stream_get_latency(p.play, &latency, &negative);
            const double heard = NowMs() + (negative ? 0.0 : latency / 1000.0) -
                                 double(p.written - silence_from) * 1000.0 / kRate;
            by_latency.v.push_back(heard - at);
            on_monitor.v.push_back(p.last_loud_heard - at);
            pa_threaded_mainloop_unlock(p.loop);
        }
        std::printf("%s tlength %s minreq %s: the tone ends after the write, by the stream's latency ",
                    over ? "written_at_read_position" : "appended", argv[1], argv[2]);
        by_latency.Print();
        std::printf(", on the monitor ");
        on_monitor.Print();
        std::printf(" (ms)\n");
    }
    pa_threaded_mainloop_stop(p.loop);
    return 0;
}
