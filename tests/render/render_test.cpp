// The real media service, rendering into memory: no sound server involved.
#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "playback/fluid/testing.h"
#include "tests/fakes/smf.h"
#include "tests/support/eventually.h"
#include "tests/support/must.h"
#include "tests/support/null_output.h"

namespace quobrel::testing {
namespace {

namespace fs = std::filesystem;
using S = Smf;

class Render : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A null output that pulls only when asked: every test decides what is rendered when.
        control_ = std::make_shared<NullOutputControl>(true);
        fluid::FluidService::Options options;
        options.failed = [](const std::string& path, Problem problem, const std::string& why) {
            std::lock_guard lock(failures_mutex_);
            failures_.push_back({path, problem, why});
        };
        fluid::testing::Seams seams;
        seams.output = NullOutputs(control_);
        service_ = new fluid::testing::Service(std::move(options), seams);
    }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
        control_.reset();
    }
    struct Failure {
        std::string path;
        Problem problem;
        std::string why;
    };
    // The failures reported for path so far.
    static std::vector<Failure> FailuresOf(const std::string& path) {
        std::lock_guard lock(failures_mutex_);
        std::vector<Failure> of;
        for (const Failure& f : failures_)
            if (f.path == path) of.push_back(f);
        return of;
    }
    void SetUp() override {
        dir = fs::temp_directory_path() / ("quobrel-render-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Write(const std::string& name, const Bytes& bytes) {
        const std::string path = (dir / name).string();
        WriteBytes(path, bytes);
        return path;
    }
    std::shared_ptr<media::IGraph> Started(const std::string& path) {
        auto created = service_->CreateGraph();
        EXPECT_TRUE(created) << created.reason();
        if (!created) return nullptr;
        std::shared_ptr<media::IGraph> g = created.value();
        media::Result r = g->RenderFile(path);
        EXPECT_TRUE(r) << r.reason();
        r = g->Run();
        EXPECT_TRUE(r) << r.reason();
        if (!Read(*g)) {
            ADD_FAILURE() << "the file was not read";
            return nullptr;
        }
        EXPECT_TRUE(control_->AwaitOutput()) << "no output opened";
        return g;
    }
    // Peak level of the next seconds of output (silence once an output
    // silent a while is closed).
    static float Peak(double seconds) {
        const int frames = static_cast<int>(seconds * service_->SampleRate());
        std::vector<float> l(256), r(256);
        float peak = 0;
        for (int done = 0; done < frames; done += 256) {
            control_->PullOrSilence(l.data(), r.data(), 256);
            for (int i = 0; i < 256; ++i) peak = std::max({peak, std::fabs(l[i]), std::fabs(r[i])});
        }
        return peak;
    }

    // A trumpet note of one quarter at 120 bpm, then a quarter at 240 bpm of rest.
    static Bytes TwoTempi() {
        return S(1, 480)
            .Track({S::Tempo(0, 500000), S::Tempo(480, 250000), S::End(480)})
            .Track({S::Program(0, 56), S::On(0, 63), S::Off(480, 63), S::End(0)})
            .Build();
    }

    // Renders the next frames of output.
    static void Pull(float* left, float* right, int frames) {
        ASSERT_TRUE(control_->Pull(left, right, frames)) << "no output opened";
    }
    // Renders blocks of 256 frames into left and right until g has begun:
    // its first block is the last rendered. A Play is taken at the first block
    // the audio thread can take it, which may come many blocks later while the
    // reading thread gives back the instruments of a file let go just before
    // (the audio thread never waits for it). True once it has begun.
    static bool Begin(const media::IGraph& g, float* left, float* right) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
            if (!control_->Pull(left, right, 256)) return false;
            if (g.CurrentPosition() > 0) return true;
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    static fluid::testing::Service* service_;
    static std::mutex failures_mutex_;
    static std::vector<Failure> failures_;
    static std::shared_ptr<NullOutputControl> control_;
    fs::path dir;
};

fluid::testing::Service* Render::service_ = nullptr;
std::shared_ptr<NullOutputControl> Render::control_;
std::mutex Render::failures_mutex_;
std::vector<Render::Failure> Render::failures_;

TEST_F(Render, DurationAndPositionFollowTheTempoMap) {
    auto g = Started(Write("tempi.mid", TwoTempi()));
    ASSERT_TRUE(g);
    EXPECT_DOUBLE_EQ(g->Duration(), 0.75);
    EXPECT_DOUBLE_EQ(g->CurrentPosition(), 0.0);
    EXPECT_GT(Peak(0.3), 0.01f);  // the note sounds
    EXPECT_NEAR(g->CurrentPosition(), 0.3, 256 / 44100.0);
    Peak(1.0);
    EXPECT_DOUBLE_EQ(g->CurrentPosition(), g->Duration());  // reaches the end and stays there
    Peak(0.5);
    EXPECT_DOUBLE_EQ(g->CurrentPosition(), g->Duration());
}

TEST_F(Render, StopKeepsThePositionAndFallsSilent) {
    auto g = Started(Write("stop.mid", S(0, 480).Track({S::Program(0, 56), S::On(0, 63), S::Off(4 * 480, 63), S::End(0)}).Build()));
    ASSERT_TRUE(g);
    EXPECT_GT(Peak(0.5), 0.01f);
    g->Stop();
    Peak(0.05);  // the fade
    const double at = g->CurrentPosition();
    EXPECT_NEAR(at, 0.5, 0.02);
    EXPECT_EQ(Peak(0.5), 0.0f);
    EXPECT_EQ(g->CurrentPosition(), at);
}

// Largest step between neighbouring samples over the next frames, and the peak.
std::pair<float, float> Steps(NullOutputControl& output, int frames) {
    std::vector<float> l(static_cast<std::size_t>(frames)), r(static_cast<std::size_t>(frames));
    EXPECT_TRUE(output.Pull(l.data(), r.data(), frames));
    float step = 0, peak = 0;
    for (std::size_t i = 1; i < l.size(); ++i) {
        step = std::max(step, std::fabs(l[i] - l[i - 1]));
        peak = std::max(peak, std::fabs(l[i]));
    }
    return {step, peak};
}

TEST_F(Render, StopAndReplaceFadeWithoutAClick) {
    const std::string path = Write("click.mid", S(0, 480).Track({S::Program(0, 56), S::On(0, 63), S::Off(8 * 480, 63), S::End(0)}).Build());
    auto g = Started(path);
    Peak(0.3);
    const auto [steady_step, steady_peak] = Steps(*control_, 4410);
    ASSERT_GT(steady_peak, 0.01f);
    g->Stop();
    const auto [stop_step, stop_peak] = Steps(*control_, 4410);
    EXPECT_LE(stop_step, steady_step * 1.05f);  // the fade never jumps further than the tone itself

    auto first = Started(path);
    Peak(0.3);
    auto second = Started(path);
    const auto [swap_step, swap_peak] = Steps(*control_, 4410);
    EXPECT_LE(swap_step, steady_step * 1.05f);
    EXPECT_GT(swap_peak, 0.01f);
}

TEST_F(Render, ReleaseSilencesAndANewGraphTakesOver) {
    const std::string path = Write("long.mid", S(0, 480).Track({S::Program(0, 56), S::On(0, 63), S::Off(8 * 480, 63), S::End(0)}).Build());
    auto g = Started(path);
    EXPECT_GT(Peak(0.3), 0.01f);
    g.reset();
    Peak(0.02);
    EXPECT_EQ(Peak(0.3), 0.0f);

    auto first = Started(path);
    Peak(0.3);
    auto second = Started(path);  // replaces the first, which stops where it was
    EXPECT_GT(Peak(0.3), 0.01f);
    EXPECT_NEAR(first->CurrentPosition(), 0.3, 0.02);
    EXPECT_NEAR(second->CurrentPosition(), 0.3, 0.02);
}

TEST_F(Render, TheLastNoteRingsOutAfterTheEnd) {
    // The note is released at the very end of the file, so its release sounds
    // after Duration; Stop at the end lets it ring instead of cutting it.
    auto g = Started(Write("ring.mid", S(0, 480).Track({S::Program(0, 56), S::On(0, 63), S::Off(480, 63), S::End(0)}).Build()));
    Peak(0.5 + 0.01);
    ASSERT_DOUBLE_EQ(g->CurrentPosition(), g->Duration());
    g->Stop();
    EXPECT_GT(Peak(0.05), 0.001f);
    Peak(3.0);
    EXPECT_EQ(Peak(0.1), 0.0f);
}

// After the watch's own Stop at the end lets the last note ring, a Stop from
// the user silences it at once, and a pedal left down does not hold it.
TEST_F(Render, StopSilencesALastNoteThatRingsOut) {
    const Bytes pedal = S(0, 480).Track({S::At(0, {0xB0, 64, 127}), S::On(0, 63), S::Off(480, 63), S::End(0)}).Build();
    auto g = Started(Write("pedal.mid", pedal));
    Peak(0.5 + 0.01);
    ASSERT_DOUBLE_EQ(g->CurrentPosition(), g->Duration());
    g->Stop();  // the watch, at the end
    EXPECT_GT(Peak(0.05), 0.001f);
    g->Stop();  // the user
    Peak(0.02);
    EXPECT_EQ(Peak(0.1), 0.0f);

    auto h = Started(Write("pedal2.mid", pedal));
    Peak(0.5 + 0.01);
    h->Stop();
    Peak(1.0);
    EXPECT_EQ(Peak(0.1), 0.0f) << "the pedal kept the note sounding";
}

// The file's last note-off falls exactly on the end of an audio block, at the
// end of the file: it is still played, and the note ends with its release.
TEST_F(Render, ANoteOffOnABlockBoundaryIsNotLost) {
    const Bytes file = S(0, 480).Track({S::On(0, 63), S::Off(480, 63), S::End(0)}).Build();
    auto g = Started(Write("boundary.mid", file));
    Peak(0.1);
    // A block that ends exactly where the note-off and the end of the file are.
    const auto left = static_cast<int>(std::llround((g->Duration() - g->CurrentPosition()) * service_->SampleRate()));
    std::vector<float> l(static_cast<std::size_t>(left)), r(l.size());
    Pull(l.data(), r.data(), left);
    ASSERT_DOUBLE_EQ(g->CurrentPosition(), g->Duration());
    g->Stop();
    Peak(1.0);
    EXPECT_EQ(Peak(0.1), 0.0f) << "the last note-off was dropped";
}

// The drum channel sounds its kit, whether the file selects one or plays
// drums on the standard kit (loaded only for a file that does).
TEST_F(Render, DrumsSoundTheirKit) {
    const Bytes snare{0x99, 38, 110}, snare_off{0x89, 38, 0};
    for (const bool selects : {false, true}) {
        SCOPED_TRACE(selects ? "a kit selected" : "the standard kit");
        Bytes track = selects ? S::At(0, {0xC9, 25}) : Bytes{};
        for (const Bytes& e : {S::At(0, snare), S::At(480, snare_off), S::End(0)}) track.insert(track.end(), e.begin(), e.end());
        auto g = Started(Write("drums.mid", S(0, 480).Track({track}).Build()));
        ASSERT_TRUE(g);
        EXPECT_GT(Peak(0.3), 0.01f) << "the drums were not heard";
        Peak(1.0);
    }
}

TEST_F(Render, ALetterCaseVariantOfTheNameIsPlayed) {
    Write("korum.mid", TwoTempi());
    auto g = Must(service_->CreateGraph());
    ASSERT_TRUE(g);
    EXPECT_TRUE(g->RenderFile((dir / "KORUM.MID").string()));
    ASSERT_TRUE(Read(*g));
    EXPECT_DOUBLE_EQ(g->Duration(), 0.75);
}

// How a known horn note sounds: its level on each side and its pitch (from
// the strongest autocorrelation between 100 Hz and 1 kHz) while it sounds,
// and the loudest sample once it has been released. The note selects no
// instrument: it must be the horn.
struct Heard {
    double left_db, right_db, hertz, tail;
};

class StateLeak : public Render, public ::testing::WithParamInterface<const char*> {
protected:
    Heard Listen() {
        const std::string tone = Write("tone.mid", S(0, 480).Track({S::On(0, 63), S::Off(480, 63), S::End(96)}).Build());
        auto g = Started(tone);
        const double rate = service_->SampleRate();
        std::vector<float> l(static_cast<std::size_t>(1.2 * rate)), r(l.size());
        EXPECT_TRUE(g && Begin(*g, l.data(), r.data())) << "the tone did not begin";
        for (std::size_t done = 256; done < l.size(); done += 256)
            Pull(l.data() + done, r.data() + done, static_cast<int>(std::min<std::size_t>(256, l.size() - done)));
        const auto from = static_cast<std::size_t>(0.1 * rate), to = static_cast<std::size_t>(0.4 * rate);
        double sl = 0, sr = 0;
        for (std::size_t i = from; i < to; ++i) {
            sl += double(l[i]) * l[i];
            sr += double(r[i]) * r[i];
        }
        // The shortest period that correlates nearly as well as the best, so
        // that a note an octave up is not read as its lower octave.
        const auto shortest = static_cast<std::size_t>(rate / 1000), longest = static_cast<std::size_t>(rate / 100);
        std::vector<double> correlation(longest + 1, 0.0);
        for (std::size_t lag = shortest; lag <= longest; ++lag)
            for (std::size_t i = from; i < to; ++i) correlation[lag] += double(l[i] + r[i]) * (l[i + lag] + r[i + lag]);
        const double best = *std::max_element(correlation.begin(), correlation.end());
        std::size_t best_lag = shortest;
        while (best_lag < longest && (correlation[best_lag] < 0.9 * best ||
                                      correlation[best_lag] < correlation[best_lag + 1]))
            ++best_lag;
        float tail = 0;
        for (std::size_t i = static_cast<std::size_t>(0.9 * rate); i < l.size(); ++i)
            tail = std::max({tail, std::fabs(l[i]), std::fabs(r[i])});
        g->Stop();
        Peak(0.1);
        auto db = [&](double sum) { return 10 * std::log10(sum / double(to - from) + 1e-20); };
        return {db(sl), db(sr), rate / double(best_lag), tail};
    }
};

// A file that leaves volume 20, pan hard left, low expression, a bend range
// of an octave with the wheel up, the sustain pedal down and another bank and
// instrument; whether it ended, was stopped or was replaced, the next file
// sounds as if it had never played.
TEST_P(StateLeak, EveryFileStartsFromTheSameState) {
    const Heard before = Listen();
    ASSERT_GT(before.left_db, -40.0);
    ASSERT_NEAR(before.hertz, 311.1, 6.0);  // E-flat above middle C
    ASSERT_LT(before.tail, 1e-3f);
    auto cc = [](std::uint8_t c, std::uint8_t v) { return S::At(0, {0xB0, c, v}); };
    const std::string odd = Write("odd.mid", S(0, 480).Track({cc(7, 20), cc(10, 0), cc(11, 40), cc(101, 0), cc(100, 0),
                                                              cc(6, 12), S::At(0, {0xE0, 0x7F, 0x7F}), cc(64, 127),
                                                              cc(0, 1), S::Program(0, 0), S::On(0, 63),
                                                              S::Off(480, 63), S::End(480)})
                                                      .Build());
    auto g = Started(odd);
    ASSERT_TRUE(g);
    std::vector<float> l(256), r(256);
    ASSERT_TRUE(Begin(*g, l.data(), r.data())) << "the file did not begin";
    const std::string how = GetParam();
    if (how == "ended") {
        Peak(1.0 + 0.01);
        ASSERT_DOUBLE_EQ(g->CurrentPosition(), g->Duration());
        g->Stop();
        Peak(3.2);
    } else if (how == "stopped") {
        Peak(0.3);
        g->Stop();
        Peak(0.1);
    } else {
        Peak(0.3);  // replaced: the next file starts while this one plays
    }
    const Heard after = Listen();
    EXPECT_NEAR(after.left_db, before.left_db, 1.0);
    EXPECT_NEAR(after.right_db, before.right_db, 1.0);
    EXPECT_NEAR(after.hertz, before.hertz, 0.02 * before.hertz);
    EXPECT_LT(after.tail, 1e-3f) << "a pedal held the note";
}

INSTANTIATE_TEST_SUITE_P(Table, StateLeak, ::testing::Values("ended", "stopped", "replaced"),
                         [](const auto& info) { return std::string(info.param); });

struct BadFile {
    const char* name;
    Problem problem;  // what the window is told
    std::function<std::string(const fs::path&)> make;
};

void PrintTo(const BadFile& b, std::ostream* os) { *os << b.name; }

class RefusedFile : public Render, public ::testing::WithParamInterface<BadFile> {};

// A file that cannot be played is reported failed once it is started, its
// graph then over; only a missing name is refused by RenderFile itself.
TEST_P(RefusedFile, FailsPromptlyWithAReason) {
    const std::string path = GetParam().make(dir);
    auto created = service_->CreateGraph();
    ASSERT_TRUE(created) << created.reason();
    std::shared_ptr<media::IGraph> g = created.value();
    const auto started = std::chrono::steady_clock::now();
    const media::Result r = g->RenderFile(path);
    if (path.empty()) {
        EXPECT_FALSE(r);
        EXPECT_EQ(r.problem(), GetParam().problem) << r.reason();
        EXPECT_FALSE(g->Run());
        return;
    }
    ASSERT_TRUE(r) << r.reason();
    ASSERT_TRUE(g->Run());
    ASSERT_TRUE(Eventually([&] { return !FailuresOf(path).empty(); }, 5.0)) << "not reported failed";
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::vector<Failure> failures = FailuresOf(path);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].problem, GetParam().problem) << failures[0].why;
    EXPECT_FALSE(failures[0].why.empty());
    EXPECT_EQ(g->Duration(), 0.0) << "the graph of a file that cannot be played is not over";
    EXPECT_EQ(g->CurrentPosition(), 0.0);
    // Refused without waiting for the file: a FIFO with no writer blocks an open for ever.
    EXPECT_LT(took, 1.0) << "refused after " << took << " s";
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedFile,
    ::testing::Values(
        BadFile{"missing", Problem::kFileMissing, [](const fs::path& d) { return (d / "missing.mid").string(); }},
        BadFile{"empty_name", Problem::kFileMissing, [](const fs::path&) { return std::string(); }},
        BadFile{"empty", Problem::kNotMidi, [](const fs::path& d) { WriteBytes((d / "e.mid").string(), {}); return (d / "e.mid").string(); }},
        BadFile{"text", Problem::kNotMidi, [](const fs::path& d) { WriteBytes((d / "t.mid").string(), {'h', 'i'}); return (d / "t.mid").string(); }},
        BadFile{"folder", Problem::kFileIsFolder, [](const fs::path& d) { fs::create_directory(d / "f.mid"); return (d / "f.mid").string(); }},
        BadFile{"fifo", Problem::kFileNotRegular, [](const fs::path& d) { ::mkfifo((d / "p.mid").c_str(), 0600); return (d / "p.mid").string(); }},
        BadFile{"device", Problem::kFileNotRegular, [](const fs::path&) { return std::string("/dev/zero"); }},
        BadFile{"dangling_link", Problem::kFileLinkBroken, [](const fs::path& d) { fs::create_symlink(d / "nowhere", d / "l.mid"); return (d / "l.mid").string(); }},
        BadFile{"oversized", Problem::kFileTooLarge, [](const fs::path& d) {
            const std::string p = (d / "big.mid").string();
            fs::resize_file((WriteBytes(p, {'M', 'T', 'h', 'd'}), p), 5u << 20);
            return p;
        }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quobrel::testing
