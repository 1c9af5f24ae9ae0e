// What the engine keeps and gives back, and what it does when FluidSynth
// fails it: the cues of Plays that no output will ever hear, the instruments
// of a file of many, a SoundFont gone while the program runs, and the
// log lines FluidSynth would have formatted on the audio thread.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fluidsynth.h>

#include "playback/fluid/fluid_log.h"
#include "playback/fluid/testing.h"
#include "playback/fluid/synth.h"
#include "tests/fakes/smf.h"
#include "tests/support/eventually.h"
#include "tests/support/file_watch.h"
#include "tests/support/must.h"
#include "tests/support/null_output.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' own allocator, whose header GCC does not ship.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace quobrel::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using S = Smf;

// Bytes the process has allocated and not freed.
double HeapMb() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes() / 1048576.0;
#else
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd) / 1048576.0;
#endif
}

class Engine : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("quobrel-engine-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        horn = Write("horn.mid", S(0, 480).Track({S::On(0, 63), S::Off(480, 63), S::End(0)}).Build());
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Write(const std::string& name, const Bytes& bytes) {
        const std::string path = (dir / name).string();
        WriteBytes(path, bytes);
        return path;
    }
    // Options whose failures the fixture keeps.
    fluid::FluidService::Options Reporting() {
        fluid::FluidService::Options options;
        options.failed = [this](const std::string& path, Problem problem, const std::string& why) {
            std::lock_guard lock(mutex);
            failures.push_back({path, Result<>::Fail(problem, why)});
        };
        return options;
    }
    int Failures() {
        std::lock_guard lock(mutex);
        return static_cast<int>(failures.size());
    }
    // Renders and runs path, and waits for the file to be read: the graph,
    // or null with the reason reported on record.
    std::shared_ptr<media::IGraph> Start(fluid::testing::Service& service, const std::string& path) {
        auto created = service.CreateGraph();
        EXPECT_TRUE(created) << created.reason();
        if (!created) return nullptr;
        std::shared_ptr<media::IGraph> g = created.value();
        last = g->RenderFile(path);
        if (!last) return nullptr;
        EXPECT_TRUE(g->Run());
        if (!Read(*g)) {
            ADD_FAILURE() << "the file was not read";
            return nullptr;
        }
        if (g->Duration() > 0) return g;
        EXPECT_TRUE(Eventually([&] {
            std::lock_guard lock(mutex);
            return !failures.empty() && failures.back().first == path;
        })) << "a file that could not be read was not reported";
        std::lock_guard lock(mutex);
        last = failures.empty() ? Result<>::Fail("not reported") : failures.back().second;
        return nullptr;
    }
    // Pulls seconds of output, once one is open; the peak.
    static float Pull(NullOutputControl& output, double seconds) {
        EXPECT_TRUE(output.AwaitOutput()) << "no output";
        std::vector<float> l(1024), r(1024);
        float peak = 0;
        for (double done = 0; done < seconds; done += 1024 / 44100.0) {
            output.PullOrSilence(l.data(), r.data(), 1024);
            for (std::size_t i = 0; i < l.size(); ++i) peak = std::max({peak, std::fabs(l[i]), std::fabs(r[i])});
        }
        return peak;
    }

    fs::path dir;
    std::string horn;
    Result<> last = Result<>::Ok();
    std::mutex mutex;
    std::vector<std::pair<std::string, Result<>>> failures;  // path and why, as reported
};

// A dense file of 20,000 notes.
Bytes DenseFile() {
    Bytes body;
    for (int i = 0; i < 20000; ++i) {
        const Bytes on = S::On(1, 60 + i % 12), off = S::Off(1, 60 + i % 12);
        body.insert(body.end(), on.begin(), on.end());
        body.insert(body.end(), off.begin(), off.end());
    }
    const Bytes end = S::End(0);
    body.insert(body.end(), end.begin(), end.end());
    return S(0, 480).Track({body}).Build();
}

// A cue that no output can reach again is freed, whatever the output does:
// none opens (every Play fails), or one opens and answers but never asks for
// sound (a stalled device; FluidSynth's own drivers have no kick). The memory
// after a hundred Plays of a dense file is what it was after one.
TEST_F(Engine, PlaysThatNoOutputCanReachAgainKeepNothing) {
    const std::string big = Write("big.mid", DenseFile());
    enum class Kind { kNone, kStalled };
    for (const Kind kind : {Kind::kNone, Kind::kStalled}) {
        SCOPED_TRACE(kind == Kind::kNone ? "no output opens" : "the output pulls nothing");
        const int failed_before = Failures();
        auto stalled = std::make_shared<NullOutputControl>(true);  // never pulled
        fluid::testing::Seams seams;
        if (kind == Kind::kNone)
            seams.output = [](const fluid::OutputRequest&) {
                return Result<std::unique_ptr<fluid::Output>>::Fail(Problem::kNoOutput, "no sound server");
            };
        else
            seams.output = NullOutputs(stalled);
        fluid::testing::Service service(Reporting(), seams);
        std::shared_ptr<media::IGraph> g;  // as the window holds it: the latest graph only
        double after_one = 0;
        for (int play = 1; play <= 100; ++play) {
            g = Start(service, big);
            ASSERT_TRUE(g) << last.reason();
            if (kind == Kind::kNone)
                ASSERT_TRUE(Eventually([&] { return Failures() == failed_before + play; }, 5.0))
                    << "play " << play << " was not reported failed";
            else
                ASSERT_TRUE(stalled->AwaitOutput());
            if (play == 1) after_one = HeapMb();
        }
        EXPECT_TRUE(Eventually([&] { return HeapMb() < after_one + 5; }, 2.0))
            << "after one Play " << after_one << " MB, after a hundred " << HeapMb() << " MB";
        std::printf("%s: %.1f MB after one Play, %.1f MB after a hundred\n",
                    kind == Kind::kNone ? "no output" : "a stalled output", after_one, HeapMb());
    }
}

// A file of sixteen instruments, different for each n from 0 to 7: fifteen
// programs and a drum kit, all sounding for a few seconds.
Bytes SixteenInstruments(int n) {
    const int kits[] = {0, 8, 16, 24, 25, 32, 40, 48};
    std::vector<Bytes> events;
    for (int k = 0; k < 16; ++k) {
        const int ch = k;
        const int program = ch == 9 ? kits[n] : (n * 15 + (ch < 9 ? ch : ch - 1)) % 128;
        events.push_back(S::At(0, {static_cast<std::uint8_t>(0xC0 | ch), static_cast<std::uint8_t>(program)}));
        events.push_back(S::At(0, {static_cast<std::uint8_t>(0x90 | ch), static_cast<std::uint8_t>(ch == 9 ? 38 : 48 + ch), 90}));
    }
    for (int ch = 0; ch < 16; ++ch)
        events.push_back(S::At(ch == 0 ? 4 * 480 : 0, {static_cast<std::uint8_t>(0x80 | ch), static_cast<std::uint8_t>(ch == 9 ? 38 : 48 + ch), 0}));
    events.push_back(S::End(0));
    return S(0, 480).Track(events).Build();
}

// The instruments no live cue uses are given back while the output stays
// open: eight files of sixteen instruments played one after the other, each
// replacing the one before as it sounds, and then a shipped melody, leave the
// memory where that melody alone had it.
TEST_F(Engine, InstrumentsNoCueUsesAreGivenBackWhileTheOutputStaysOpen) {
    auto output = std::make_shared<NullOutputControl>(true);
    fluid::testing::Seams seams;
    seams.output = NullOutputs(output);
    fluid::testing::Service service({}, seams);
    const std::string halt = PROGRAM_DIR "/Halt.mid";
    std::shared_ptr<media::IGraph> g = Start(service, halt);
    ASSERT_TRUE(g) << last.reason();
    EXPECT_GT(Pull(*output, 0.3), 0.01f);
    const double before = HeapMb();
    double most = before;
    for (int n = 0; n < 8; ++n) {
        g = Start(service, Write("sixteen" + std::to_string(n) + ".mid", SixteenInstruments(n)));
        ASSERT_TRUE(g) << last.reason();
        EXPECT_GT(Pull(*output, 0.3), 0.01f) << "file " << n << " was not heard";
        most = std::max(most, HeapMb());
    }
    g = Start(service, halt);
    ASSERT_TRUE(g) << last.reason();
    EXPECT_GT(Pull(*output, 0.3), 0.01f);
    EXPECT_EQ(output->opened.load(), 1) << "the output closed between the files";
    EXPECT_GT(most, before + 20) << "the files' instruments were not loaded";
    EXPECT_TRUE(Eventually([&] {
        Pull(*output, 0.05);
        return HeapMb() < before + 10;
    }, 5.0)) << "before " << before << " MB, at most " << most << " MB, after " << HeapMb() << " MB";
    std::printf("%.1f MB before, %.1f MB at most, %.1f MB after\n", before, most, HeapMb());
}

// A file that plays a note on each of the 128 instruments, then a snare on
// each drum kit given.
Bytes EveryInstrument(std::initializer_list<int> kits) {
    std::vector<Bytes> events;
    for (int p = 0; p < 128; ++p) {
        const int ch = p % 15 < 9 ? p % 15 : p % 15 + 1;  // every channel but the drums'
        events.push_back(S::At(p == 0 ? 0 : 10, {static_cast<std::uint8_t>(0xC0 | ch), static_cast<std::uint8_t>(p)}));
        events.push_back(S::At(0, {static_cast<std::uint8_t>(0x90 | ch), 60, 90}));
        events.push_back(S::At(10, {static_cast<std::uint8_t>(0x80 | ch), 60, 0}));
    }
    for (int kit : kits) {
        events.push_back(S::At(10, {0xC9, static_cast<std::uint8_t>(kit)}));
        events.push_back(S::At(0, {0x99, 38, 90}));
        events.push_back(S::At(10, {0x89, 38, 0}));
    }
    events.push_back(S::End(0));
    return S(0, 480).Track(events).Build();
}

// Preparing a file touches none of it on the window's thread, nor the
// SoundFont: a file of 128 instruments and a drum kit (their samples read
// from the SoundFont), and a file of 4 MB (a million events to read). The
// window's calls (CreateGraph, RenderFile, Run, and the watch's reads) each
// take about nothing.
TEST_F(Engine, PreparingAFileLeavesItAndTheSoundFontToAnotherThread) {
    Bytes large = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k', 0, 0, 0, 0};
    while (large.size() + 4 + 4 <= (4u << 20)) large.insert(large.end(), {1, 0x90, static_cast<std::uint8_t>(40 + large.size() % 40), 0});
    large.insert(large.end(), {0, 0xFF, 0x2F, 0});
    const std::uint32_t track = static_cast<std::uint32_t>(large.size() - 22);
    for (int i = 0; i < 4; ++i) large[18 + i] = static_cast<std::uint8_t>(track >> (24 - 8 * i));
    const struct {
        const char* name;
        Bytes bytes;
    } files[] = {{"many.mid", EveryInstrument({40})}, {"large.mid", large}};

    auto output = std::make_shared<NullOutputControl>();
    fluid::testing::Seams seams;
    seams.output = NullOutputs(output);
    fluid::testing::Service service({}, seams);
    ASSERT_TRUE(service.AwaitLoad());  // before a user can click
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        const std::string path = Write(file.name, file.bytes);
        double longest = 0;
        auto timed = [&longest](auto call) {
            const auto t = Clock::now();
            call();
            longest = std::max(longest, std::chrono::duration<double>(Clock::now() - t).count());
        };
        file_watch::Start();
        std::shared_ptr<media::IGraph> g;
        timed([&] { g = Must(service.CreateGraph()); });
        ASSERT_TRUE(g);
        timed([&] { (void)g->RenderFile(path); });
        timed([&] { (void)g->Run(); });
        for (int i = 0; i < 10; ++i) timed([&] { (void)(g->CurrentPosition() < g->Duration()); });
        const int on_this_thread = file_watch::CallsOf(".sf2", std::this_thread::get_id()) +
                                   file_watch::CallsOf(file.name, std::this_thread::get_id());
        file_watch::Stop();
        EXPECT_EQ(on_this_thread, 0) << "file calls on the window's thread";
        std::printf("%s: the longest of the window's calls took %.1f ms\n", file.name, 1000 * longest);
        g.reset();
    }
}

// The instruments of a file of many are given back once nothing uses them:
// after it and then a horn melody, the memory is what it was before it.
TEST_F(Engine, TheInstrumentsOfAFileAreGivenBackOnceNoCueUsesThem) {
    const std::string many = Write("many.mid", EveryInstrument({0, 8, 16, 24, 25, 32, 40, 48, 56, 127}));

    auto output = std::make_shared<NullOutputControl>(true);
    fluid::testing::Seams seams;
    seams.output = NullOutputs(output);
    fluid::testing::Service service({}, seams);
    auto horn_to_its_end = [&] {
        auto g = Start(service, horn);
        ASSERT_TRUE(g) << last.reason();
        EXPECT_GT(Pull(*output, 0.6), 0.01f);
        g->Stop();  // the watch's
        g.reset();
        std::vector<float> l(1024), r(1024);
        ASSERT_TRUE(Eventually([&] {
            output->PullOrSilence(l.data(), r.data(), 1024);  // silent until it closes
            return !service.OutputOpen();
        })) << "the idle output stayed open";
    };
    horn_to_its_end();
    const double before = HeapMb();
    {
        auto g = Start(service, many);
        ASSERT_TRUE(g) << last.reason();
        EXPECT_GT(HeapMb(), before + 50) << "the file's instruments were not loaded before it played";
        Pull(*output, g->Duration());
    }
    horn_to_its_end();
    EXPECT_TRUE(Eventually([&] { return HeapMb() < before + 10; }, 5.0))
        << "before " << before << " MB, after " << HeapMb() << " MB";
}

// The SoundFont is gone after start-up (a package upgraded or removed while
// the program runs): an instrument that was not loaded yet fails the start
// with its reason, and so does every later one (FluidSynth now counts a
// sample as loaded that is not); the horn, loaded at start-up, still plays.
TEST_F(Engine, ASoundFontGoneWhileTheProgramRunsFailsTheStartsItWouldCrash) {
    const std::string font = (dir / "copy.sf2").string();
    fs::copy_file(fluid::Synth::FindSoundFont(), font);
    auto output = std::make_shared<NullOutputControl>(true);
    fluid::FluidService::Options options = Reporting();
    options.soundfont = font;
    fluid::testing::Seams seams;
    seams.output = NullOutputs(output);
    fluid::testing::Service service(options, seams);
    ASSERT_TRUE(service.AwaitLoad());
    fs::remove(font);

    for (int program : {40, 73}) {
        SCOPED_TRACE(program);
        const std::string other = Write("p" + std::to_string(program) + ".mid",
                                        S(0, 480).Track({S::Program(0, program), S::On(0, 60), S::Off(480, 60), S::End(0)}).Build());
        auto g = Start(service, other);
        EXPECT_FALSE(g);
        if (g) Pull(*output, 0.3);  // where the samples never loaded would be played
        EXPECT_FALSE(last);
        EXPECT_EQ(last.problem(), Problem::kInstrument);
        EXPECT_NE(last.reason().find(font), std::string::npos) << last.reason();
    }
    auto g = Start(service, horn);
    ASSERT_TRUE(g) << last.reason();
    EXPECT_GT(Pull(*output, 0.5), 0.01f) << "the horn was not heard";
}

// A damaged SoundFont: every start fails with the reason, and standard error
// has no line of the libraries' own (the program writes its one line).
TEST_F(Engine, ADamagedSoundFontSaysOnlyOurOwnReason) {
    const std::string font = Write("damaged.sf2", Bytes{'R', 'I', 'F', 'F', 'x', 'x', 'x', 'x', 's', 'f', 'b', 'k'});
    fluid::FluidService::Options options;
    options.soundfont = font;
    ::testing::internal::CaptureStderr();
    {
        fluid::testing::Service service(options, {});
        EXPECT_FALSE(service.AwaitLoad());
        const auto graph = service.CreateGraph();
        EXPECT_FALSE(graph);
        EXPECT_EQ(graph.problem(), Problem::kNoSoundFont);
        EXPECT_NE(graph.reason().find(font), std::string::npos) << graph.reason();
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// FluidSynth's warning, information and debug lines are never formatted (the
// audio thread selects presets, which logs at the debug level); its errors
// are kept only on a thread that asked for them.
TEST_F(Engine, FluidSynthLogsNothingOnThreadsThatDidNotAsk) {
    fluid::testing::Service service({}, {});
    ASSERT_TRUE(service.AwaitLoad());
    auto probe = [](int, const char*, void*) {};
    for (int level : {FLUID_WARN, FLUID_INFO, FLUID_DBG, FLUID_ERR, FLUID_PANIC}) {
        SCOPED_TRACE(level);
        const fluid_log_function_t installed = fluid_set_log_function(level, probe, nullptr);
        fluid_set_log_function(level, installed, nullptr);
        if (level == FLUID_ERR || level == FLUID_PANIC)
            EXPECT_NE(installed, nullptr);
        else
            EXPECT_EQ(installed, nullptr) << "FluidSynth formats this level's lines";
    }
    fluid::FluidErrors errors;
    std::thread([] { fluid_log(FLUID_ERR, "on a thread that did not ask"); }).join();
    EXPECT_EQ(errors.last(), "");
    fluid_log(FLUID_ERR, "on this one");
    EXPECT_EQ(errors.last(), "on this one");
}

}  // namespace
}  // namespace quobrel::testing
