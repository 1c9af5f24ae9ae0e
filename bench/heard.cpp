// What a listener hears, timed the same way for every program: a recorder on
// the null sink's monitor prints each stretch of sound with the wall-clock
// time (CLOCK_REALTIME, as `date +%s.%N`) its first and last loud samples
// were played, and when each playback stream appeared on the server. A click
// as a user makes it, timed the same way.
//
//   heard record [FRAGMENT_MS]   until SIGTERM or SIGINT; lines on stdout:
//                                "stream T" a playback stream appeared
//                                "sound START END" a stretch of sound
//   heard click                  button 1 where the pointer is; prints "click T"
//
// The recorder asks for blocks of FRAGMENT_MS (10, as the tests' parecord):
// a block's last frame has just been played when it arrives, and each frame
// before it is placed by its offset. On PulseAudio a recorder's fragment also
// caps the sink's latency, so the cost is also measured without one.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <pulse/pulseaudio.h>

#include <cmath>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

double Now() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

constexpr float kLoud = 60.0f / 32767.0f;  // as the tests' segments
constexpr double kGap = 0.12;               // shorter silences join two stretches

struct Recorder {
    pa_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    pa_sample_spec format{PA_SAMPLE_FLOAT32NE, 44100, 2};
    double fragment_ms = 10;
    bool on = false;
    double start = 0, last_loud = 0;

    void Close() {
        if (on) std::printf("sound %.4f %.4f\n", start, last_loud);
        on = false;
        std::fflush(stdout);
    }
    void Block(const float* f, std::size_t frames, double arrived) {
        for (std::size_t i = 0; i < frames; ++i) {
            const double t = arrived - double(frames - 1 - i) / format.rate;
            const bool loud = std::fabs(f[2 * i]) > kLoud || std::fabs(f[2 * i + 1]) > kLoud;
            if (loud) {
                if (!on) {
                    on = true;
                    start = t;
                }
                last_loud = t;
            } else if (on && t - last_loud > kGap) {
                Close();
            }
        }
    }
    static void OnRead(pa_stream* s, std::size_t, void* self) {
        auto* r = static_cast<Recorder*>(self);
        const void* data = nullptr;
        std::size_t bytes = 0;
        while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &bytes) == 0 && bytes) {
            const double arrived = Now();
            const std::size_t frames = bytes / (2 * sizeof(float));
            if (data) {
                r->Block(static_cast<const float*>(data), frames, arrived);
            } else if (r->on && arrived - r->last_loud > kGap) {  // a hole: silence
                r->Close();
            }
            pa_stream_drop(s);
        }
    }
    static void OnEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t, void*) {
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SINK_INPUT &&
            (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_NEW) {
            std::printf("stream %.4f\n", Now());
            std::fflush(stdout);
        }
    }
    static void OnSink(pa_context*, const pa_sink_info* info, int eol, void* self) {
        auto* r = static_cast<Recorder*>(self);
        if (eol || !info) return;
        r->format.rate = info->sample_spec.rate;  // no resampler between the sink and us
        r->Connect();
    }
    void Connect() {
        stream = pa_stream_new(context, "heard", &format, nullptr);
        pa_stream_set_read_callback(stream, &Recorder::OnRead, this);
        pa_buffer_attr a{};
        a.maxlength = static_cast<std::uint32_t>(-1);
        a.tlength = a.prebuf = a.minreq = static_cast<std::uint32_t>(-1);
        a.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(fragment_ms * 1000), &format));
        if (pa_stream_connect_record(stream, "test.monitor", &a, PA_STREAM_ADJUST_LATENCY) < 0) {
            std::fprintf(stderr, "heard: cannot record test.monitor\n");
            pa_mainloop_quit(loop, 1);
        }
        pa_context_set_subscribe_callback(context, &Recorder::OnEvent, this);
        pa_operation_unref(pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
    }
    static void OnContext(pa_context* c, void* self) {
        auto* r = static_cast<Recorder*>(self);
        switch (pa_context_get_state(c)) {
            case PA_CONTEXT_READY:
                pa_operation_unref(pa_context_get_sink_info_by_name(c, "test", &Recorder::OnSink, r));
                break;
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED: pa_mainloop_quit(r->loop, 1); break;
            default: break;
        }
    }
    static void OnSignal(pa_mainloop_api*, pa_signal_event*, int, void* self) {
        auto* r = static_cast<Recorder*>(self);
        r->Close();
        pa_mainloop_quit(r->loop, 0);
    }
};

int Record(double fragment_ms) {
    Recorder r;
    r.fragment_ms = fragment_ms;
    r.loop = pa_mainloop_new();
    pa_mainloop_api* api = pa_mainloop_get_api(r.loop);
    pa_signal_init(api);
    pa_signal_new(SIGTERM, &Recorder::OnSignal, &r);
    pa_signal_new(SIGINT, &Recorder::OnSignal, &r);
    r.context = pa_context_new(api, "heard");
    pa_context_set_state_callback(r.context, &Recorder::OnContext, &r);
    if (pa_context_connect(r.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return 1;
    int result = 0;
    pa_mainloop_run(r.loop, &result);
    return result;
}

int Click() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "heard: no display\n");
        return 1;
    }
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    // A button acts on its release, sent with the press; timed as it leaves,
    // not once this process is scheduled again.
    const double at = Now();
    XFlush(display);
    std::printf("click %.4f\n", at);
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "record") == 0) return Record(argc >= 3 ? std::atof(argv[2]) : 10.0);
    if (argc == 2 && std::strcmp(argv[1], "click") == 0) return Click();
    std::fprintf(stderr, "usage: heard record [FRAGMENT_MS] | click\n");
    return 2;
}
