// 10,000 random events on the window object, inside sequences too, over the
// fake service and over the real one, its audio pulled as virtual time passes. After every event the
// window's invariants hold and at most one graph exists. Built with
// AddressSanitizer and UndefinedBehaviorSanitizer by scripts/test.sh.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <mutex>
#include <random>
#include <vector>

#include "playback/fluid/testing.h"
#include "tests/fakes/fake_media.h"
#include "tests/fakes/fake_toolkit.h"
#include "tests/support/eventually.h"
#include "tests/support/null_output.h"

namespace quobrel::testing {
namespace {

namespace fs = std::filesystem;
constexpr int kEvents = 10000;

// The program's folder with its melodies, less two of them and with one broken.
fs::path MediaFolder() {
    const fs::path dir = fs::temp_directory_path() / ("quobrel-soak-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& e : fs::directory_iterator(PROGRAM_DIR)) {
        const std::string name = e.path().filename().string();
        if (name == "quobrel" || name == "Halt.mid" || name == "Larm.mid") continue;
        fs::copy_file(e.path(), dir / name);
    }
    std::ofstream(dir / "Tropp.mid") << "not a MIDI file";
    return dir;
}

void Schedule(FakeToolkit& toolkit, std::mt19937& rng) {
    double t = 0.0;
    std::exponential_distribution<double> gap(1.0 / 0.05);
    for (int i = 0; i < kEvents; ++i) {
        t += gap(rng);
        const unsigned kind = rng() % 100;
        if (kind < 35) {
            // Rows 7 to 9 (the appell sequences) a little more often than the rest.
            const int row = rng() % 4 == 0 ? 7 + static_cast<int>(rng() % 3) : static_cast<int>(rng() % 23) - 1;
            toolkit.Select(t, row);
        } else if (kind < 70) {
            toolkit.Play(t);
        } else if (kind < 90) {
            toolkit.Stop(t);
        } else {
            toolkit.Notice(t);  // nothing but time passing and the watch ticking
        }
    }
    toolkit.Exit(t + 1.0);
}

struct Checker {
    Hornet& hornet;
    FakeToolkit& toolkit;
    std::function<int()> graphs;
    std::string folder;
    SignalFileTable files;
    long checks = 0;

    void operator()() {
        ++checks;
        ASSERT_GE(hornet.SelectedNo, 0);
        ASSERT_LE(hornet.SelectedNo, 22);
        if (hornet.SelectedNo != 0) {
            ASSERT_EQ(hornet.CurrentFile, hornet.SignalFiles(hornet.SelectedNo));
            ASSERT_EQ(toolkit.displayed, hornet.SelectedNo);
        } else {
            ASSERT_EQ(hornet.CurrentFile, "");
        }
        ASSERT_EQ(hornet.AppFolder, folder);
        for (int n = 1; n <= 22; ++n) ASSERT_EQ(hornet.SignalFiles(n), files(n));
        ASSERT_EQ(hornet.MediaControl == nullptr, hornet.MediaPosition == nullptr);
        ASSERT_LE(graphs(), 1);
    }
};

TEST(Soak, TenThousandEventsOverTheFakeService) {
    FakeClock clock;
    const fs::path dir = MediaFolder();
    FakeToolkit toolkit(clock, dir.string());
    FakeMedia media(clock, [&toolkit](double when) { toolkit.Notice(when); });
    Hornet hornet(toolkit, media);
    toolkit.Attach(hornet);
    toolkit.keep_log = false;
    toolkit.Load();
    for (int n = 1; n <= 22; ++n)
        if (fs::exists(hornet.SignalFiles(n)) && n != 6) media.files[hornet.SignalFiles(n)] = 0.5 + (n % 7) * 0.4;

    Checker check{hornet, toolkit, [&media] { return media.live; }, hornet.AppFolder, hornet.SignalFiles};
    toolkit.after_each = [&] {
        check();
        ASSERT_LE(media.Sounding(), 1);
    };
    std::mt19937 rng(20261218);
    Schedule(toolkit, rng);
    ::testing::internal::CaptureStderr();
    toolkit.Run(1e9);
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(toolkit.ended);
    EXPECT_EQ(media.live, 0);
    EXPECT_GE(check.checks, kEvents);
    EXPECT_EQ(toolkit.deepest_wait, 1);  // Plays inside a call's wait never open another
    fs::remove_all(dir);
}

TEST(Soak, TenThousandEventsOverTheRealServiceOnANullOutput) {
    FakeClock clock;
    const fs::path dir = MediaFolder();
    FakeToolkit toolkit(clock, dir.string());
    auto output = std::make_shared<NullOutputControl>(true);
    // Files that cannot be played are reported on the engine's thread; the
    // window hears of them between events, as the program's does.
    struct Failed {
        std::string path, why;
        Problem problem;
    };
    std::mutex mutex;
    std::vector<Failed> failed;
    fluid::FluidService::Options options;
    options.failed = [&](const std::string& path, Problem problem, const std::string& why) {
        std::lock_guard lock(mutex);
        failed.push_back({path, why, problem});
    };
    fluid::testing::Seams seams;
    seams.output = NullOutputs(output);
    auto media = std::make_unique<fluid::testing::Service>(std::move(options), seams);
    auto hornet = std::make_unique<Hornet>(toolkit, *media);
    toolkit.Attach(*hornet);
    toolkit.keep_log = false;
    toolkit.Load();

    // Virtual time moves the audio on: the position the watch polls comes from frames rendered.
    std::vector<float> left(1024), right(1024);
    double owed = 0.0;
    toolkit.on_advance = [&](double dt) {
        // Reading a file takes no virtual time.
        if (hornet->MediaPosition) Read(*hornet->MediaPosition);
        owed += dt * media->SampleRate();
        // Nothing is pulled while no output is open (closed when idle, or still opening).
        while (owed >= 1024 && media->OutputOpen()) {
            output->PullOrSilence(left.data(), right.data(), 1024);
            owed -= 1024;
        }
        if (owed >= 1024) owed = 0;
    };
    Checker check{*hornet, toolkit, [&media] { return media->LiveGraphs(); }, hornet->AppFolder,
                  hornet->SignalFiles};
    bool missing_told = false;
    auto tell = [&] {
        std::vector<Failed> now;
        {
            std::lock_guard lock(mutex);
            now.swap(failed);
        }
        for (const Failed& f : now) {
            hornet->PlaybackFailed(f.path, f.problem, f.why);
            missing_told |= f.problem == Problem::kFileMissing;
        }
        return missing_told;
    };
    toolkit.after_each = [&] {
        check();
        tell();
    };
    std::mt19937 rng(18122026);
    Schedule(toolkit, rng);
    ::testing::internal::CaptureStderr();  // the failed starts' one-line reasons
    toolkit.Run(1e9);
    EXPECT_TRUE(Eventually(tell, 10.0)) << "no Play of the missing file was reported failed";
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(toolkit.ended);
    EXPECT_EQ(media->LiveGraphs(), 0);
    EXPECT_GE(check.checks, kEvents);
    EXPECT_EQ(toolkit.deepest_wait, 1);
    EXPECT_NE(err.find("Halt.mid\": No such file or directory"), std::string::npos);
    hornet.reset();
    media.reset();
    fs::remove_all(dir);
}

}  // namespace
}  // namespace quobrel::testing
