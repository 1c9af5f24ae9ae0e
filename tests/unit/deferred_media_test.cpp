#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/qt/deferred_media.h"
#include "playback/midi_file.h"
#include "tests/support/eventually.h"
#include "tests/support/melody_heard.h"

namespace quobrel::testing {
namespace {

// Without a sound module it can use the program still runs, and Play says
// why it is silent: at once once the load has failed, and for a Play taken
// while it was under way, through failed at the graph's next look, the graph
// then over.
TEST(DeferredMedia, AModuleThatCannotBeUsedFailsEachGraphWithTheReason) {
    struct Case {
        const char* module;
        std::string says;
    } cases[] = {
        {"/nonexistent/quobrel-fluid.so", "cannot load the sound engine: /nonexistent/quobrel-fluid.so"},
        {"libm.so.6", "has no quobrel_media_module"},
        {WRONG_MODULE, "speaks interface 1, not " + std::to_string(kMediaInterfaceVersion)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        std::vector<std::string> told;
        MediaModuleHooks hooks;
        hooks.failed = [&told](const std::string& path, Problem problem, const std::string& why) {
            EXPECT_EQ(problem, Problem::kNoEngine);
            told.push_back(path + ": " + why);
        };
        DeferredMedia media(c.module, hooks);
        media.Start();
        auto early = media.CreateGraph();  // perhaps while it loads
        ASSERT_TRUE(Eventually([&] { return !media.Loading(); }));
        for (int i = 0; i < 2; ++i) {
            const auto graph = media.CreateGraph();
            EXPECT_FALSE(graph.ok());
            EXPECT_EQ(graph.problem(), Problem::kNoEngine);
            EXPECT_NE(graph.reason().find(c.says), std::string::npos) << graph.reason();
        }
        if (!early) continue;  // the load had failed already
        ASSERT_TRUE(early.value()->RenderFile("/x/Halt.mid"));
        ASSERT_TRUE(early.value()->Run());
        EXPECT_EQ(early.value()->CurrentPosition(), early.value()->Duration()) << "the graph is not over";
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find("/x/Halt.mid: " + std::string("cannot load")), std::string::npos) << told[0];
    }
}

// A graph asked for before the window's first frame starts the load itself.
TEST(DeferredMedia, AGraphBeforeStartLoadsTheModule) {
    DeferredMedia media("/nonexistent/quobrel-fluid.so", {});
    (void)media.CreateGraph();
    ASSERT_TRUE(Eventually([&] { return !media.Loading(); }));
    EXPECT_FALSE(media.CreateGraph());
}

// Ending while the module still loads (a slow disk) waits for nothing; the
// program then ends without its exit handlers, which would wait for the load.
TEST(DeferredMedia, EndingWhileTheModuleLoadsWaitsForNothing) {
    auto media = std::make_unique<DeferredMedia>(SLOW_MODULE, MediaModuleHooks{});
    media->Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(media->Loading());
    const auto exit = std::chrono::steady_clock::now();
    media.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - exit, std::chrono::milliseconds(500));
}

// A Play while the module loads (a slow disk) is taken at once, without
// waiting for the load; one that would wait longer than an output's open may
// take is told failed with its reason, its graph then over; and ending then
// waits for nothing either.
TEST(DeferredMedia, APlayWhileTheModuleLoadsWaitsForNothing) {
    std::atomic<int> told{0};
    MediaModuleHooks hooks;
    hooks.failed = [&told](const std::string& path, Problem problem, const std::string&) {
        EXPECT_EQ(path, PROGRAM_DIR "/Halt.mid");
        EXPECT_EQ(problem, Problem::kEngineLoading);
        ++told;
    };
    auto media = std::make_unique<DeferredMedia>(SLOW_MODULE, hooks);
    media->Start();
    auto created = media->CreateGraph();
    EXPECT_TRUE(media->Loading()) << "the Play waited for the load";
    ASSERT_TRUE(created);
    std::shared_ptr<media::IGraph> graph = created.value();
    EXPECT_TRUE(graph->RenderFile(PROGRAM_DIR "/Halt.mid"));
    EXPECT_TRUE(graph->Run());
    EXPECT_LT(graph->CurrentPosition(), graph->Duration()) << "the watch would end it at once";
    EXPECT_TRUE(media->Loading()) << "the Play waited for the load";
    // As the watch polls it.
    EXPECT_TRUE(Eventually([&] { return graph->CurrentPosition() >= graph->Duration(); }, 2.5))
        << "the Play was not given up on";
    EXPECT_EQ(told.load(), 1);
    EXPECT_TRUE(media->Loading());
    const auto exit = std::chrono::steady_clock::now();
    graph.reset();
    media.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - exit, std::chrono::milliseconds(500));
}

// Sets environment variables for one test, and puts them back as they were.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::initializer_list<std::pair<const char*, std::string>> values) {
        for (const auto& [name, value] : values) {
            const char* was = std::getenv(name);
            saved_.emplace_back(name, was ? std::optional<std::string>(was) : std::nullopt);
            ::setenv(name, value.c_str(), 1);
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, was] : saved_) was ? ::setenv(name, was->c_str(), 1) : ::unsetenv(name);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// What a writer sends into a FIFO, read on a thread of its own as fast as it
// comes, the first `keep` bytes kept: the file of a null device that takes
// audio as fast as it is rendered. So the writer neither waits nor fills a
// disk, however long it runs on.
class FifoListener {
public:
    FifoListener(const std::string& path, std::size_t keep) : keep_(keep) {
        if (::mkfifo(path.c_str(), 0600) == 0) fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd_ >= 0) thread_ = std::thread([this] { Listen(); });
    }
    ~FifoListener() { Stop(); }
    FifoListener(const FifoListener&) = delete;
    FifoListener& operator=(const FifoListener&) = delete;

    bool listening() const { return fd_ >= 0; }
    // Stops listening; a writer still there then gets EPIPE (SIGPIPE is ignored).
    std::vector<char> Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        return bytes_;
    }

private:
    void Listen() {
        std::vector<char> block(1 << 16);
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            const ssize_t n = ::poll(&p, 1, 20) > 0 ? ::read(fd_, block.data(), block.size()) : -1;
            if (n > 0) {
                const std::size_t take = std::min(static_cast<std::size_t>(n), keep_ - std::min(keep_, bytes_.size()));
                bytes_.insert(bytes_.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(take));
            } else if (n == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));  // no writer (yet, or any more)
            }
        }
    }

    const std::size_t keep_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::vector<char> bytes_;
    std::thread thread_;
};

// A WAV file's samples as one channel (16-bit or float PCM, any channels).
std::vector<float> WaveSamples(const std::vector<char>& bytes, double& rate) {
    const auto u16 = [&](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[at]) |
                                     static_cast<unsigned char>(bytes[at + 1]) << 8);
    };
    const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    std::vector<float> mono;
    unsigned format = 0, channels = 0, bits = 0;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id(bytes.data() + at, 4);
        const std::size_t size = u32(at + 4), body = at + 8;
        if (id == "fmt " && body + 16 <= bytes.size()) {
            format = u16(body), channels = u16(body + 2), rate = u32(body + 4), bits = u16(body + 14);
        } else if (id == "data" && channels > 0) {
            // Written to a FIFO, its size is never filled in: read to the end.
            const std::size_t frame = channels * bits / 8, end = bytes.size();
            for (std::size_t f = body; f + frame <= end; f += frame) {
                float sum = 0;
                for (unsigned c = 0; c < channels; ++c) {
                    if (format == 1 && bits == 16) {
                        sum += static_cast<float>(static_cast<std::int16_t>(u16(f + 2 * c))) / 32768.0f;
                    } else if (format == 3 && bits == 32) {
                        float v;
                        std::memcpy(&v, bytes.data() + f + 4 * c, 4);
                        sum += v;
                    }
                }
                mono.push_back(sum / static_cast<float>(channels));
            }
            break;
        }
        at = body + size + (size & 1);
    }
    return mono;
}

// The program's own module, loaded on its thread and played through its own
// outputs: the sound server it tries first is not there, and ALSA's default
// device is a null device that writes what it is given to a FIFO of the
// test's own (an ALSA configuration of the test's own). Halt is heard whole,
// at its pitch, and the module ends without waiting for anything.
TEST(DeferredMedia, TheSoundEngineLoadsAndPlays) {
    namespace fs = std::filesystem;
    struct TempFolder {
        fs::path path;
        ~TempFolder() {
            std::error_code ec;
            if (!path.empty()) fs::remove_all(path, ec);
        }
    } folder;
    std::string tmpl = (fs::temp_directory_path() / "quobrel-module-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    folder.path = tmpl;
    const fs::path& tmp = folder.path;
    const std::string heard = (tmp / "heard.wav").string();
    std::signal(SIGPIPE, SIG_IGN);  // for an output that outlives the listener
    FifoListener listener(heard, 4u << 20);  // 24 s of 16-bit stereo
    ASSERT_TRUE(listener.listening());
    std::ofstream(tmp / "asound.conf") << "pcm.!default { type file slave.pcm { type null } file \"" << heard
                                       << "\" format \"wav\" }\n";
    ScopedEnvironment environment{{"ALSA_CONFIG_PATH", (tmp / "asound.conf").string()},
                                  {"PULSE_SERVER", "unix:" + (tmp / "no-server").string()},
                                  {"HOME", tmp.string()},
                                  {"XDG_CONFIG_HOME", (tmp / "config").string()},
                                  {"XDG_RUNTIME_DIR", tmp.string()}};

    std::atomic<int> failed{0};
    MediaModuleHooks hooks;
    hooks.failed = [&failed](const std::string& path, Problem, const std::string& why) {
        ADD_FAILURE() << path << ": " << why;
        ++failed;
    };
    auto media = std::make_unique<DeferredMedia>(PROGRAM_DIR "/quobrel-fluid.so", hooks);
    media->Start();
    auto created = media->CreateGraph();
    ASSERT_TRUE(created) << created.reason();
    std::shared_ptr<media::IGraph> graph = created.value();
    const Result<> rendered = graph->RenderFile(PROGRAM_DIR "/Halt.mid");
    ASSERT_TRUE(rendered) << rendered.reason();
    ASSERT_TRUE(graph->Run());
    // The null device takes audio as fast as it is rendered.
    const auto t = std::chrono::steady_clock::now();
    while (graph->CurrentPosition() < graph->Duration() && std::chrono::steady_clock::now() - t < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(graph->CurrentPosition(), graph->Duration()) << "the melody did not reach its end";
    graph.reset();
    const auto exit = std::chrono::steady_clock::now();
    media.reset();
    // A bound for a hang, not a measure of speed.
    EXPECT_LT(std::chrono::steady_clock::now() - exit, std::chrono::seconds(5));
    EXPECT_EQ(failed.load(), 0);

    double rate = 0;
    const std::vector<float> samples = WaveSamples(listener.Stop(), rate);
    ASSERT_GT(rate, 0) << "nothing was written to " << heard;
    const midi::ReadResult song = midi::ReadFile(PROGRAM_DIR "/Halt.mid");
    ASSERT_TRUE(song) << song.reason();
    const MelodyHeard halt = HearMelody(samples, rate, song.value());
    EXPECT_TRUE(halt.ok) << halt.report;
    std::printf("recorded %.1f s\n%s", static_cast<double>(samples.size()) / rate, halt.report.c_str());
}

}  // namespace
}  // namespace quobrel::testing
