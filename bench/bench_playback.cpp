// Play to first sound and Stop to silence through the real output, and
// rendering speed on a null output.
//
//   bench_playback latency MIDI_FILE       (needs a sound server)
//   bench_playback render MIDI_FILE REPEATS
//   bench_playback duration MIDI_FILE
//   bench_playback underruns MIDI_FILE PLAYS [normal]   (needs a sound server)
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "playback/fluid/testing.h"
#include "tests/fakes/smf.h"
#include "tests/support/eventually.h"
#include "tests/support/file_watch.h"
#include "tests/support/must.h"
#include "tests/support/null_output.h"

using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int Latency(const std::string& file) {
    // When a rendered sample is heard: the output reports when the last
    // sample written will be heard; the sample was rendered `later` frames
    // before it.
    std::atomic<long long> first_sound{0};
    std::atomic<long long> rendered{0}, first_frame{0}, last_loud{0};
    std::atomic<bool> armed{false};
    quobrel::fluid::FluidService::Options o;
    o.failed = [](const std::string& path, quobrel::Problem, const std::string& why) {
        std::fprintf(stderr, "bench: %s not heard: %s\n", path.c_str(), why.c_str());
    };
    quobrel::fluid::testing::Seams seams;
    seams.prepare = true;  // as the program's own outputs
    seams.output = quobrel::testing::TappedOutputs(quobrel::fluid::NamedOutputs(o.outputs), [&](const float* l, const float* r, int n) {
        const long long base = rendered.load();
        for (int i = n - 1; i >= 0; --i)
            if (std::fabs(l[i]) > 1e-4f || std::fabs(r[i]) > 1e-4f) {
                last_loud.store(base + i);
                break;
            }
        rendered.fetch_add(n);
        if (!armed.load() || first_sound.load()) return;
        for (int i = 0; i < n; ++i)
            if (std::fabs(l[i]) > 1e-4f || std::fabs(r[i]) > 1e-4f) {
                first_frame.store(base + i);
                first_sound.store(Clock::now().time_since_epoch().count());
                return;
            }
    });
    // When frame is heard; nullopt when no output is open for 2 s.
    auto heard = [&](quobrel::fluid::testing::Service& s, long long frame) -> std::optional<Clock::time_point> {
        // The output opens on a thread of its own: its first sound may come
        // before the window's side has taken it.
        const auto given_up = Clock::now() + std::chrono::seconds(2);
        while (!s.OutputOpen() || s.OutputLatency() < 0) {
            if (Clock::now() > given_up) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        // The latency is that of the last block written when it is asked:
        // asked again if a block was rendered meanwhile.
        for (int tries = 0;; ++tries) {
            const long long before = rendered.load();
            const auto asked = Clock::now();
            const double latency = s.OutputLatency();
            if (rendered.load() != before && tries < 20) continue;
            const double later = double(before - frame) / o.sample_rate;
            return asked + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(latency - later));
        }
    };
    auto until_heard = [&](quobrel::fluid::testing::Service&) {
        const auto given_up = Clock::now() + std::chrono::seconds(3);
        while (!first_sound.load() && Clock::now() < given_up) std::this_thread::sleep_for(std::chrono::microseconds(200));
        return first_sound.load() != 0;
    };
    constexpr double kLost = std::numeric_limits<double>::quiet_NaN();
    auto since = [&](const std::optional<Clock::time_point>& t, Clock::time_point from) {
        return t ? Ms(*t - from) : kLost;
    };
    // Stop a moment into the melody: until its last sample is heard.
    auto stopped = [&](quobrel::fluid::testing::Service& s, quobrel::media::IGraph& g) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto at = Clock::now();
        g.Stop();
        const long long stop_frame = rendered.load();
        // Until 50 ms of silence have been rendered after the fade.
        for (int i = 0; i < 2000; ++i) {
            const long long loud = last_loud.load();
            if (loud > stop_frame && rendered.load() - loud > o.sample_rate * 0.05) break;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return since(heard(s, last_loud.load()), at);
    };
    const auto created = Clock::now();
    quobrel::fluid::testing::Service service(o, seams);

    // stop_ms, again_ms: also Stop 200 ms in, and a second Play 100 ms after
    // that Stop, on the stream still open with silence queued.
    auto play = [&](Clock::time_point from, double* stop_ms = nullptr, double* again_ms = nullptr) -> double {
        first_sound.store(0);
        armed.store(true);
        auto created = service.CreateGraph();
        std::shared_ptr<quobrel::media::IGraph> g = created ? created.value() : nullptr;
        if (!g || !g->RenderFile(file) || !g->Run()) {
            std::fprintf(stderr, "bench: cannot play %s: %s\n", file.c_str(), created.reason().c_str());
            return -1;
        }
        if (!until_heard(service)) return kLost;
        const auto at = heard(service, first_frame.load());
        if (!at) return kLost;
        if (stop_ms) *stop_ms = stopped(service, *g);
        if (again_ms) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            first_sound.store(0);
            const auto again = Clock::now();
            g = quobrel::testing::Must(service.CreateGraph());
            if (!g || !g->RenderFile(file) || !g->Run()) return -1;
            *again_ms = until_heard(service) ? since(heard(service, first_frame.load()), again) : kLost;
        }
        g->Stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        g.reset();
        return Ms(*at - from);
    };

    const double very_first = play(created, nullptr);
    std::printf("first_play_at_start_up_ms %.1f (Play at the very moment the program starts)\n", very_first);
    {
        // As a user does it: Play a moment after the window is shown.
        quobrel::fluid::testing::Service fresh(o, seams);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        first_sound.store(0);
        armed.store(true);
        const auto from = Clock::now();
        auto g = quobrel::testing::Must(fresh.CreateGraph());
        const auto created_at = Clock::now();
        if (g && g->RenderFile(file) && g->Run()) {
            until_heard(fresh);
            std::printf("first_play_300ms_after_start_up_ms %.1f (opening the output %.1f ms)\n",
                        since(heard(fresh, first_frame.load()), from), Ms(created_at - from));
            g->Stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<double> runs, stops, agains;
    for (int i = 0; i < 20; ++i) {
        double stop_ms = 0, again_ms = 0;
        runs.push_back(play(Clock::now(), &stop_ms, &again_ms));
        stops.push_back(stop_ms);
        agains.push_back(again_ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the stream closes when idle: every Play opens a new one
    }
    // Plays whose sound was never heard are counted apart.
    auto lost = [&](std::vector<double>& v) {
        const auto n = std::erase_if(v, [](double x) { return std::isnan(x); });
        std::sort(v.begin(), v.end());
        if (v.empty()) v.push_back(kLost);
        return n ? " " + std::to_string(n) + " not heard" : std::string();
    };
    auto print = [&](const char* name, std::vector<double> v, const char* what) {
        const std::string n = lost(v);
        std::printf("%s median %.1f min %.1f max %.1f (%s)%s\n", name, v[v.size() / 2], v.front(), v.back(), what,
                    n.c_str());
    };
    const std::string n = lost(runs);
    std::printf("play_to_first_sound_ms median %.1f max %.1f (until heard, by the sound server's clock)%s\n",
                runs[runs.size() / 2], runs.back(), n.c_str());
    print("play_to_first_sound_stream_open_ms", agains, "100 ms after a Stop, silence queued");
    print("stop_to_silence_ms", stops, "200 ms into the melody, until its last sample is heard");
    return 0;
}

// A file's length in seconds, as the watch reads it.
int Duration(const std::string& file) {
    auto output = std::make_shared<quobrel::testing::NullOutputControl>(true);
    quobrel::fluid::testing::Seams seams;
    seams.output = quobrel::testing::NullOutputs(output);
    quobrel::fluid::testing::Service service({}, seams);
    auto g = quobrel::testing::Must(service.CreateGraph());
    if (!g || !g->RenderFile(file) || !quobrel::testing::Read(*g) || g->Duration() <= 0) return 1;
    std::printf("%.4f\n", g->Duration());
    return 0;
}

int RenderSpeed(const std::string& file, int repeats) {
    const auto t0 = Clock::now();
    auto output = std::make_shared<quobrel::testing::NullOutputControl>(true);
    quobrel::fluid::testing::Seams seams;
    seams.output = quobrel::testing::NullOutputs(output);
    quobrel::fluid::testing::Service service({}, seams);
    // Large pulls: the hand-over to the output's thread costs as much as
    // rendering a few hundred frames.
    constexpr int kPull = 32768;
    std::vector<float> l(kPull), r(kPull);
    double audio_seconds = 0;
    for (int k = 0; k < repeats; ++k) {
        auto g = quobrel::testing::Must(service.CreateGraph());
        if (!g || !g->RenderFile(file) || !g->Run() || !quobrel::testing::Read(*g) || g->Duration() <= 0) {
            std::fprintf(stderr, "bench: cannot render %s\n", file.c_str());
            return 1;
        }
        const long frames = std::lround(g->Duration() * service.SampleRate());
        for (long done = 0; done < frames; done += kPull) output->Pull(l.data(), r.data(), kPull);
        audio_seconds += g->Duration();
    }
    const double wall = Ms(Clock::now() - t0) / 1000.0;
    std::printf("render_seconds %.3f audio_seconds %.1f realtime_factor %.0f\n", wall, audio_seconds, audio_seconds / wall);
    return 0;
}

// Against a sound server that never answers (PULSE_SERVER stopped with
// SIGSTOP): the longest any call of the window's thread takes, from Play as
// the window makes it through the watch's polls until the melody has ended.
int HungServer(const std::string& file) {
    quobrel::fluid::FluidService::Options o;
    double failed_after = -1;
    Clock::time_point start;
    o.failed = [&](const std::string&, quobrel::Problem, const std::string&) {
        failed_after = Ms(Clock::now() - start) / 1000.0;
    };
    quobrel::fluid::testing::Service service(o);
    if (!service.AwaitLoad()) return 1;  // before a user can click
    double longest = 0;
    auto timed = [&](auto&& call) {
        const auto t = Clock::now();
        call();
        longest = std::max(longest, Ms(Clock::now() - t));
    };
    start = Clock::now();
    std::shared_ptr<quobrel::media::IGraph> g;
    timed([&] { g = quobrel::testing::Must(service.CreateGraph()); });
    if (!g) return 1;
    timed([&] { (void)g->RenderFile(file); });
    timed([&] { (void)g->Run(); });
    bool ended = false;
    while (!ended && Ms(Clock::now() - start) < 30000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        timed([&] { ended = g->CurrentPosition() >= g->Duration(); });
        timed([&] { service.OutputLatency(); });
    }
    const auto t = Clock::now();
    g.reset();
    const double release_ms = Ms(Clock::now() - t);
    std::printf("hung_server longest_window_thread_call_ms %.2f play_failed_after_s %.3f melody_ended_after_s %.3f "
                "release_ms %.2f\n",
                longest, failed_after, Ms(Clock::now() - start) / 1000.0, release_ms);
    return 0;
}

// A General MIDI file of 16 instruments, the drum channel with a kit of its
// own among them, prepared and played while another melody plays on an
// output paced as a sound card: the longest block, against the block's
// period, and the underruns. slow_ms: every call that reaches the SoundFont
// by its name (open, stat) takes that much longer, as on a slow or busy disk.
int PrepareDuringPlay(const std::string& melody, const std::string& dir, int slow_ms) {
    using quobrel::testing::Smf;
    const int programs[] = {0, 24, 33, 40, 48, 52, 60, 65, 71, 73, 80, 88, 105, 118, 19};
    Smf smf(1, 480);
    for (int ch = 0; ch < 16; ++ch) {
        const auto status = static_cast<std::uint8_t>(ch);
        const std::uint8_t program = ch == 9 ? 25 : static_cast<std::uint8_t>(programs[ch < 9 ? ch : ch - 1]);
        const std::uint8_t key = ch == 9 ? 38 : static_cast<std::uint8_t>(48 + ch);
        smf.Track({Smf::At(0, {static_cast<std::uint8_t>(0xC0 | status), program}),
                   Smf::At(0, {static_cast<std::uint8_t>(0x90 | status), key, 90}),
                   Smf::At(960, {static_cast<std::uint8_t>(0x80 | status), key, 0}), Smf::End(0)});
    }
    const std::string big = dir + "/sixteen.mid";
    quobrel::testing::WriteBytes(big, smf.Build());

    auto output = std::make_shared<quobrel::testing::NullOutputControl>();
    quobrel::fluid::testing::Seams seams;
    seams.output = quobrel::testing::NullOutputs(output);
    quobrel::fluid::testing::Service service({}, seams);
    auto first = quobrel::testing::Must(service.CreateGraph());
    if (!first || !first->RenderFile(melody) || !first->Run()) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    output->worst_block_ns.store(0);
    output->underruns.store(0);
    quobrel::testing::file_watch::SlowDown(".sf2", slow_ms * 1000);
    const auto t = Clock::now();
    auto second = quobrel::testing::Must(service.CreateGraph());
    if (!second || !second->RenderFile(big)) return 1;
    const double prepare_ms = Ms(Clock::now() - t);  // on the window's thread
    if (!quobrel::testing::Read(*second, 60) || second->Duration() <= 0) return 1;
    const double read_ms = Ms(Clock::now() - t);  // until the reading thread has it ready
    quobrel::testing::file_watch::SlowDown("", 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the first melody plays on
    if (!second->Run()) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const double worst = output->worst_block_ns.load() / 1e6, period = 256 / 44.1;
    std::printf("%sprepare_16_instruments_ms %.1f (the window's thread) read_ms %.1f worst_block_ms %.2f "
                "of_period_percent %.0f underruns %d\n",
                slow_ms > 0 ? "slow_disk_" : "", prepare_ms, read_ms, worst, 100 * worst / period,
                output->underruns.load());
    return 0;
}

// A melody played to its end, plays times back to back, through the real
// output: how often its server ran out of sound (underruns), and how the
// thread that renders was scheduled. normal: the benchmark puts that thread
// back to normal priority at every block, as it was before it asked for more.
int Underruns(const std::string& file, int plays, bool normal) {
    std::atomic<int> policy{-1}, priority{0};
    quobrel::fluid::FluidService::Options o;
    o.failed = [](const std::string& path, quobrel::Problem, const std::string& why) {
        std::fprintf(stderr, "bench: %s not heard: %s\n", path.c_str(), why.c_str());
    };
    quobrel::fluid::testing::Seams seams;
    seams.output = quobrel::testing::TappedOutputs(quobrel::fluid::NamedOutputs(o.outputs), [&](const float*, const float*, int) {
        if (normal && sched_getscheduler(0) != SCHED_OTHER) {
            sched_param p{};
            sched_setscheduler(0, SCHED_OTHER, &p);
        }
        sched_param p{};
        sched_getparam(0, &p);
        policy.store(sched_getscheduler(0) & ~SCHED_RESET_ON_FORK);
        priority.store(p.sched_priority);
    });
    quobrel::fluid::testing::Service service(o, seams);
    if (!service.AwaitLoad()) return 1;
    std::uint64_t underruns = 0;
    double seconds = 0;
    for (int i = 0; i < plays; ++i) {
        auto g = quobrel::testing::Must(service.CreateGraph());
        if (!g->RenderFile(file) || !g->Run() || !quobrel::testing::Read(*g) || g->Duration() <= 0) return 1;
        while (g->CurrentPosition() < g->Duration()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        underruns += service.OutputUnderruns();  // before the stream is closed
        seconds += g->Duration();
        g->Stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the stream closes when idle
    }
    const int p = policy.load();
    std::printf("underruns %llu in %.0f s of playing (%d plays; the audio thread %s %d)\n",
                static_cast<unsigned long long>(underruns), seconds, plays,
                p == SCHED_FIFO ? "SCHED_FIFO" : p == SCHED_RR ? "SCHED_RR" : p == SCHED_OTHER ? "SCHED_OTHER" : "unknown",
                priority.load());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "prepare") == 0)
        return PrepareDuringPlay(argv[2], argv[3], argc >= 5 ? std::atoi(argv[4]) : 0);
    if (argc >= 3 && std::strcmp(argv[1], "hung") == 0) return HungServer(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "latency") == 0) return Latency(argv[2]);
    if (argc >= 4 && std::strcmp(argv[1], "render") == 0) return RenderSpeed(argv[2], std::atoi(argv[3]));
    if (argc >= 3 && std::strcmp(argv[1], "duration") == 0) return Duration(argv[2]);
    if (argc >= 4 && std::strcmp(argv[1], "underruns") == 0)
        return Underruns(argv[2], std::atoi(argv[3]), argc >= 5 && std::strcmp(argv[4], "normal") == 0);
    std::fprintf(stderr, "usage: bench_playback latency FILE | render FILE REPEATS | duration FILE | hung FILE | prepare FILE DIR [SLOW_MS]"
                         " | underruns FILE PLAYS [normal]\n");
    return 2;
}
