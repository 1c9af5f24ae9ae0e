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
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fluidsynth.h>

#include "playback/fluid/fluid_log.h"
#include "playback/fluid/fluid_service.h"
#include "playback/fluid/synth.h"
#include "tests/fakes/smf.h"
#include "tests/support/eventually.h"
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
    // Renders and runs path; the graph, or null with the reason on record.
    std::shared_ptr<media::IGraph> Start(fluid::FluidService& service, const std::string& path) {
        auto created = service.CreateGraph();
        EXPECT_TRUE(created) << created.reason();
        if (!created) return nullptr;
        std::shared_ptr<media::IGraph> g = created.value();
        last = g->RenderFile(path);
        if (!last) return nullptr;
        EXPECT_TRUE(g->Run());
        return g;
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
};

// Without a sound output every Play fails, and nothing of it is kept: the
// memory after a hundred Plays of a large file is what it was after one.
TEST_F(Engine, PlaysThatNoOutputHearsKeepNothing) {
    Bytes body;
    for (int i = 0; i < 20000; ++i) {
        const Bytes on = S::On(1, 60 + i % 12), off = S::Off(1, 60 + i % 12);
        body.insert(body.end(), on.begin(), on.end());
        body.insert(body.end(), off.begin(), off.end());
    }
    const Bytes end = S::End(0);
    body.insert(body.end(), end.begin(), end.end());
    const std::string big = Write("big.mid", S(0, 480).Track({body}).Build());

    std::mutex mutex;
    int failures = 0;
    fluid::FluidService::Options options;
    options.failed = [&](const std::string&, Problem, const std::string&) {
        std::lock_guard lock(mutex);
        ++failures;
    };
    fluid::FluidService::Seams seams;
    seams.output = [](const fluid::OutputRequest&) {
        return Result<std::unique_ptr<fluid::Output>>::Fail(Problem::kNoOutput, "no sound server");
    };
    fluid::FluidService service(options, seams);
    std::shared_ptr<media::IGraph> g;  // as the window holds it: the latest graph only
    double after_one = 0;
    for (int play = 1; play <= 100; ++play) {
        g = Start(service, big);
        ASSERT_TRUE(g) << last.reason();
        ASSERT_TRUE(Eventually([&] {
            std::lock_guard lock(mutex);
            return failures == play;
        }, 5.0)) << "play " << play << " was not reported failed";
        if (play == 1) after_one = HeapMb();
    }
    EXPECT_TRUE(Eventually([&] { return HeapMb() < after_one + 5; }, 2.0))
        << "after one Play " << after_one << " MB, after a hundred " << HeapMb() << " MB";
}

// The instruments of a file of many are given back once nothing uses them:
// after it and then a horn melody, the memory is what it was before it.
TEST_F(Engine, TheInstrumentsOfAFileAreGivenBackOnceNoCueUsesThem) {
    std::vector<Bytes> events;
    for (int p = 0; p < 128; ++p) {
        const int ch = p % 15 < 9 ? p % 15 : p % 15 + 1;  // every channel but the drums'
        events.push_back(S::At(p == 0 ? 0 : 10, {static_cast<std::uint8_t>(0xC0 | ch), static_cast<std::uint8_t>(p)}));
        events.push_back(S::At(0, {static_cast<std::uint8_t>(0x90 | ch), 60, 90}));
        events.push_back(S::At(10, {static_cast<std::uint8_t>(0x80 | ch), 60, 0}));
    }
    for (int kit : {0, 8, 16, 24, 25, 32, 40, 48, 56, 127}) {
        events.push_back(S::At(10, {0xC9, static_cast<std::uint8_t>(kit)}));
        events.push_back(S::At(0, {0x99, 38, 90}));
        events.push_back(S::At(10, {0x89, 38, 0}));
    }
    events.push_back(S::End(0));
    const std::string many = Write("many.mid", S(0, 480).Track(events).Build());

    auto output = std::make_shared<NullOutputControl>(true);
    fluid::FluidService::Seams seams;
    seams.output = NullOutputs(output);
    fluid::FluidService service({}, seams);
    auto horn_to_its_end = [&] {
        auto g = Start(service, horn);
        ASSERT_TRUE(g) << last.reason();
        EXPECT_GT(Pull(*output, 0.6), 0.01f);
        g->Stop();  // the watch's
        g.reset();
        std::vector<float> l(1024), r(1024);
        for (int i = 0; i < 22; ++i) output->PullOrSilence(l.data(), r.data(), 1024);  // silent until it closes
        ASSERT_TRUE(Eventually([&] { return !service.OutputOpen(); })) << "the idle output stayed open";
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
    fluid::FluidService::Options options;
    options.soundfont = font;
    fluid::FluidService::Seams seams;
    seams.output = NullOutputs(output);
    fluid::FluidService service(options, seams);
    ASSERT_TRUE(service.CreateGraph());  // loaded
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
        fluid::FluidService service(options, {});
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
    fluid::FluidService service({}, {});
    ASSERT_TRUE(service.CreateGraph());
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
