// The real media service, rendering into memory: no sound server involved.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "playback/fluid/fluid_service.h"
#include "tests/fakes/smf.h"

namespace quobrel::testing {
namespace {

namespace fs = std::filesystem;
using S = Smf;

class Render : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fluid::FluidService::Options o;
        o.offline = true;
        service_ = new fluid::FluidService(o);
    }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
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
        std::string why;
        auto g = service_->CreateGraph(why);
        EXPECT_TRUE(g) << why;
        if (!g) return nullptr;
        media::Result r = g->RenderFile(path);
        EXPECT_TRUE(r) << r.reason;
        r = g->Run();
        EXPECT_TRUE(r) << r.reason;
        return g;
    }
    // Peak level of the next seconds of output.
    static float Peak(double seconds) {
        const int frames = static_cast<int>(seconds * service_->SampleRate());
        std::vector<float> l(256), r(256);
        float peak = 0;
        for (int done = 0; done < frames; done += 256) {
            service_->Render(l.data(), r.data(), 256);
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

    static fluid::FluidService* service_;
    fs::path dir;
};

fluid::FluidService* Render::service_ = nullptr;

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
std::pair<float, float> Steps(fluid::FluidService& s, int frames) {
    std::vector<float> l(static_cast<std::size_t>(frames)), r(static_cast<std::size_t>(frames));
    s.Render(l.data(), r.data(), frames);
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
    const auto [steady_step, steady_peak] = Steps(*service_, 4410);
    ASSERT_GT(steady_peak, 0.01f);
    g->Stop();
    const auto [stop_step, stop_peak] = Steps(*service_, 4410);
    EXPECT_LE(stop_step, steady_step * 1.05f);  // the fade never jumps further than the tone itself

    auto first = Started(path);
    Peak(0.3);
    auto second = Started(path);
    const auto [swap_step, swap_peak] = Steps(*service_, 4410);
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

TEST_F(Render, ALetterCaseVariantOfTheNameIsPlayed) {
    Write("korum.mid", TwoTempi());
    std::string why;
    auto g = service_->CreateGraph(why);
    EXPECT_TRUE(g->RenderFile((dir / "KORUM.MID").string()));
    EXPECT_DOUBLE_EQ(g->Duration(), 0.75);
}

struct BadFile {
    const char* name;
    std::function<std::string(const fs::path&)> make;
};

void PrintTo(const BadFile& b, std::ostream* os) { *os << b.name; }

class RefusedFile : public Render, public ::testing::WithParamInterface<BadFile> {};

TEST_P(RefusedFile, FailsPromptlyWithAReason) {
    const std::string path = GetParam().make(dir);
    std::string why;
    auto g = service_->CreateGraph(why);
    ASSERT_TRUE(g) << why;
    const media::Result r = g->RenderFile(path);
    EXPECT_FALSE(r);
    EXPECT_FALSE(r.reason.empty());
    EXPECT_FALSE(g->Run());
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedFile,
    ::testing::Values(
        BadFile{"missing", [](const fs::path& d) { return (d / "missing.mid").string(); }},
        BadFile{"empty_name", [](const fs::path&) { return std::string(); }},
        BadFile{"empty", [](const fs::path& d) { WriteBytes((d / "e.mid").string(), {}); return (d / "e.mid").string(); }},
        BadFile{"text", [](const fs::path& d) { WriteBytes((d / "t.mid").string(), {'h', 'i'}); return (d / "t.mid").string(); }},
        BadFile{"folder", [](const fs::path& d) { fs::create_directory(d / "f.mid"); return (d / "f.mid").string(); }},
        BadFile{"fifo", [](const fs::path& d) { ::mkfifo((d / "p.mid").c_str(), 0600); return (d / "p.mid").string(); }},
        BadFile{"device", [](const fs::path&) { return std::string("/dev/zero"); }},
        BadFile{"dangling_link", [](const fs::path& d) { fs::create_symlink(d / "nowhere", d / "l.mid"); return (d / "l.mid").string(); }},
        BadFile{"oversized", [](const fs::path& d) {
            const std::string p = (d / "big.mid").string();
            fs::resize_file((WriteBytes(p, {'M', 'T', 'h', 'd'}), p), 5u << 20);
            return p;
        }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quobrel::testing
