// An output that keeps two seconds queued, as the PulseAudio stream does so
// that the server and the program wake about once a second: what is rendered
// runs far ahead of what is heard. A Stop must still be heard at once (also
// in the queued tail of a melody whose rendering has ended), the end when it
// is heard and not when it was rendered, the next appell right after it, and
// the output must not close while what it holds is still to be heard.
//
// The server here is a model on the test's own clock: it plays its queue at
// the sample rate, asks for a second whenever a second has gone, keeps 10 ms
// in its sink that a block written over the queue cannot take back, and tells
// the render when each block will be heard (and asks again at once for a
// render that could not take its command). It plays one stream, the one
// opened last: a stream the engine let go of may be destroyed on its own
// thread after the next has opened.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "playback/fluid/output.h"
#include "playback/fluid/testing.h"
#include "tests/fakes/smf.h"
#include "tests/support/eventually.h"

namespace quobrel::testing {
namespace {

namespace fs = std::filesystem;
using S = Smf;

constexpr double kRate = 44100.0;
constexpr int kQueue = 88200;   // frames the server keeps queued: 2 s
constexpr int kRequest = 43659;  // asked for at a time: 0.99 s
constexpr int kSink = 441;       // 10 ms in the sink
constexpr int kStep = 64;        // frames the sink plays at a time

// The server, and the output the engine opens on it.
class Server {
public:
    // The engine's clock: the frames played so far.
    double Now() const { return now_.load(); }

    fluid::OutputFactory Outputs() {
        return [this](const fluid::OutputRequest& request) -> Result<std::unique_ptr<fluid::Output>> {
            std::lock_guard lock(mutex_);
            DropQueue();  // of a stream not yet destroyed: no longer played
            auto stream = std::make_unique<Stream>(this);
            stream_ = stream.get();
            render_ = request.render;
            data_ = request.data;
            opened_.fetch_add(1);
            return Result<std::unique_ptr<fluid::Output>>::Ok(std::move(stream));
        };
    }
    bool Open() {
        std::lock_guard lock(mutex_);
        return render_ != nullptr;
    }
    int opened() const { return opened_.load(); }
    // Samples with sound in them still queued when a stream closed: never heard.
    int dropped() const { return dropped_.load(); }

    // Plays seconds of the queue: what is heard, frame by frame, goes to
    // heard (silence while no stream is open).
    void Play(double seconds) {
        const auto frames = static_cast<std::int64_t>(std::llround(seconds * kRate));
        for (std::int64_t done = 0; done < frames; done += kStep) {
            std::lock_guard lock(mutex_);
            // A kick renders at once what the server would ask for, or a block more.
            if (render_ && kicked_.exchange(false)) Fill(std::max(kQueue - int(queue_.size()), 256));
            if (render_ && queue_.size() <= std::size_t(kQueue - kRequest)) Fill(kQueue - int(queue_.size()));
            for (int i = 0; i < kStep; ++i) {
                float v = 0;
                if (render_ && !queue_.empty()) {
                    v = queue_.front();
                    queue_.pop_front();
                }
                heard.push_back(v);
            }
            now_.store(heard.size() / kRate);
        }
    }
    // When the sound heard last fell silent, and first began after from_s.
    double LastSound() const {
        for (std::size_t i = heard.size(); i-- > 0;)
            if (std::fabs(heard[i]) > 1e-4f) return (i + 1) / kRate;
        return 0;
    }
    double FirstSoundAfter(double from_s) const {
        for (auto i = static_cast<std::size_t>(from_s * kRate); i < heard.size(); ++i)
            if (std::fabs(heard[i]) > 1e-4f) return i / kRate;
        return -1;
    }
    // The first silence of at least gap_s after from_s.
    // The largest step from one sample heard to the next, from_s to to_s.
    float LargestStep(double from_s, double to_s) const {
        float step = 0;
        for (auto i = static_cast<std::size_t>(from_s * kRate) + 1; i < std::min(heard.size(), std::size_t(to_s * kRate)); ++i)
            step = std::max(step, std::fabs(heard[i] - heard[i - 1]));
        return step;
    }
    double SilentFrom(double from_s, double gap_s) const {
        const auto gap = static_cast<std::size_t>(gap_s * kRate);
        std::size_t quiet = 0;
        for (auto i = static_cast<std::size_t>(from_s * kRate); i < heard.size(); ++i) {
            quiet = std::fabs(heard[i]) > 1e-4f ? 0 : quiet + 1;
            if (quiet == gap) return double(i + 1 - gap) / kRate;
        }
        return -1;
    }

    std::vector<float> heard;

private:
    class Stream final : public fluid::Output {
    public:
        explicit Stream(Server* server) : server_(server) {}
        ~Stream() override {
            std::lock_guard lock(server_->mutex_);
            if (server_->stream_ != this) return;  // a later one plays
            server_->stream_ = nullptr;
            server_->render_ = nullptr;
            server_->DropQueue();
        }
        bool Alive() const override { return true; }
        std::uint64_t Answers() const override { return ++answers_; }
        void Kick() override { server_->kicked_.store(true); }

    private:
        Server* server_;
        mutable std::atomic<std::uint64_t> answers_{0};
    };

    // With mutex_: what is queued is never heard.
    void DropQueue() {
        for (float v : queue_) dropped_.fetch_add(std::fabs(v) > 1e-4f);
        queue_.clear();
    }
    // With mutex_: renders frames in blocks, each told when it is heard.
    void Fill(int frames) {
        std::vector<float> l(1024), r(1024);
        while (frames > 0) {
            const int n = std::min(frames, 1024);
            fluid::BlockTiming timing{Now(), queue_.size() / kRate, kSink / kRate};
            if (render_(data_, n, l.data(), r.data(), &timing)) {
                // Over what is queued: all but what the sink holds.
                queue_.resize(std::min<std::size_t>(queue_.size(), kSink));
            }
            if (timing.again) kicked_.store(true);  // asked again at the next step
            queue_.insert(queue_.end(), l.begin(), l.begin() + n);
            frames -= n;
        }
    }

    std::mutex mutex_;
    const Stream* stream_ = nullptr;  // the one played
    fluid::RenderFunction render_ = nullptr;
    void* data_ = nullptr;
    std::deque<float> queue_;
    std::atomic<bool> kicked_{false};
    std::atomic<int> opened_{0}, dropped_{0};
    std::atomic<double> now_{0};
};

class LongQueue : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("quobrel-queue-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        fluid::testing::Seams seams;
        seams.output = server.Outputs();
        seams.clock = [this] { return server.Now(); };
        seams.passed = [this](double) {
            passes.fetch_add(1);
            std::unique_lock lock(hold_mutex);
            held = hold;
            hold_changed.notify_all();
            hold_changed.wait(lock, [this] { return !hold; });
            held = false;
        };
        service = std::make_unique<fluid::testing::Service>(fluid::FluidService::Options{}, seams);
    }
    void TearDown() override {
        LetTheEngineGo();
        service.reset();
        fs::remove_all(dir);
    }
    // A horn note of seconds (at 120 crotchets a minute, 480 ticks each).
    std::string Note(double seconds) {
        const std::string path = (dir / ("note" + std::to_string(seconds) + ".mid")).string();
        const auto ticks = static_cast<std::uint32_t>(seconds * 960);
        WriteBytes(path, S(0, 480).Track({S::On(0, 67), S::Off(ticks, 67), S::End(0)}).Build());
        return path;
    }
    // Plays path once it has been read, and an output is open and taken
    // by the engine (whose thread, in wall time, may look at it only after
    // the server has played seconds on the test's clock): what the window
    // commands from then on is kicked to it.
    std::shared_ptr<media::IGraph> Start(const std::string& path) {
        auto created = service->CreateGraph();
        EXPECT_TRUE(created) << created.reason();
        if (!created) return nullptr;
        std::shared_ptr<media::IGraph> g = created.value();
        EXPECT_TRUE(g->RenderFile(path) && g->Run());
        EXPECT_TRUE(Eventually([&] { return std::isfinite(g->Duration()) && service->OutputOpen() && server.Open(); }))
            << "no output opened";
        return g;
    }
    // Plays on until the graph's position has reached its duration, as the
    // window's watch would see it, looking every ms; when that was.
    double UntilEnded(media::IGraph& g, double longest_s) {
        for (double t = 0; t < longest_s; t += 0.001) {
            if (g.CurrentPosition() >= g.Duration()) return server.Now();
            server.Play(0.001);
        }
        return -1;
    }

    // Holds the engine's thread at the end of a pass, as a loaded machine may
    // keep it from running: it takes no output meanwhile. True once held.
    bool HoldTheEngine() {
        std::unique_lock lock(hold_mutex);
        hold = true;
        service->Look();
        return hold_changed.wait_for(lock, std::chrono::seconds(10), [this] { return held; });
    }
    void LetTheEngineGo() {
        std::lock_guard lock(hold_mutex);
        hold = false;
        hold_changed.notify_all();
    }

    fs::path dir;
    Server server;
    std::atomic<int> passes{0};
    std::mutex hold_mutex;
    std::condition_variable hold_changed;
    bool hold = false, held = false;
    std::unique_ptr<fluid::testing::Service> service;
};

// A Stop is heard at once, where the listener is, and the position stays
// there: in the middle of a melody and in its queued last second alike. What
// is heard then fades out, with no step in it (the synthesizer, two seconds
// ahead, would have faded out another part of the note).
TEST_F(LongQueue, AStopIsHeardAtOnceWhereverTheRenderingHasGot) {
    for (const double stop_at : {1.0, 3.5}) {  // of a 4 s note: the rendering has passed its end at 2 s
        SCOPED_TRACE(stop_at);
        const double from = server.Now();
        auto g = Start(Note(4.0));
        server.Play(stop_at);
        ASSERT_GT(server.FirstSoundAfter(from), 0) << "nothing heard";
        const double at = server.Now();
        const double position = g->CurrentPosition();
        EXPECT_NEAR(position, stop_at, 0.03);
        g->Stop();
        server.Play(0.5);
        EXPECT_LT(server.LastSound() - at, 0.02) << "still heard after the Stop";
        EXPECT_LT(server.LargestStep(at - 0.01, at + 0.05), 1.5f * server.LargestStep(at - 0.5, at - 0.1))
            << "a click where the Stop was heard";
        EXPECT_NEAR(g->CurrentPosition(), position, 0.03) << "the position moved on after the Stop";
        g.reset();
        server.Play(1.0);
    }
}

// A Stop made after the output has opened but before the engine's thread
// has taken it (its thread kept from running a while) is still heard at
// once: it was kicked to no output.
TEST_F(LongQueue, AStopBeforeTheEngineHasTakenTheOutputIsHeardAtOnce) {
    ASSERT_TRUE(HoldTheEngine()) << "the engine's thread does not look";
    auto created = service->CreateGraph();
    ASSERT_TRUE(created) << created.reason();
    std::shared_ptr<media::IGraph> g = created.value();
    ASSERT_TRUE(g->RenderFile(Note(4.0)) && g->Run());
    ASSERT_TRUE(Eventually([&] { return std::isfinite(g->Duration()) && server.Open(); })) << "no output opened";
    server.Play(1.0);
    ASSERT_GT(server.FirstSoundAfter(0), 0) << "nothing heard";
    const double at = server.Now();
    const double position = g->CurrentPosition();
    g->Stop();
    LetTheEngineGo();
    ASSERT_TRUE(Eventually([&] { return service->OutputOpen(); })) << "the engine never took the output";
    server.Play(0.5);
    EXPECT_LT(server.LastSound() - at, 0.02) << "still heard after the Stop";
    EXPECT_NEAR(g->CurrentPosition(), position, 0.03) << "the position moved on after the Stop";
}

// The end is reached when it is heard, and the next appell follows it at
// once: no later than the sink's 10 ms and the fade of what still rings.
TEST_F(LongQueue, TheEndIsWhenItIsHeardAndTheNextFollowsIt) {
    const std::string appell = Note(1.5);
    auto g = Start(appell);
    server.Play(0.5);
    ASSERT_LT(g->CurrentPosition(), g->Duration()) << "ended when rendered, long before it was heard";
    const double ended = UntilEnded(*g, 3.0);
    ASSERT_GT(ended, 0) << "never ended";
    EXPECT_NEAR(ended, g->Duration(), 0.03);
    const double duration = g->Duration();
    auto next = Start(appell);  // the window's next playing
    g.reset();
    server.Play(0.5);
    const double onset = server.FirstSoundAfter(ended);
    const double first_onset = server.FirstSoundAfter(0);
    ASSERT_GT(onset, 0) << "the next appell was not heard";
    EXPECT_LT(onset - first_onset - duration, 0.025) << "the next appell came late";
    EXPECT_GT(onset - first_onset - duration, -0.025) << "the next appell cut the one before short";
}

// Blocks held still after a melody's end has been rendered (the reading
// thread giving back another file's instruments just then) delay only the
// silence after it: the end is heard, and seen, when it was due.
TEST_F(LongQueue, BlocksHeldStillAfterTheRenderedEndDoNotDelayTheEnd) {
    auto g = Start(Note(1.5));
    server.Play(0.1);  // rendered whole at once, into the first 2 s queued
    ASSERT_GT(server.FirstSoundAfter(0), 0) << "nothing heard";
    {
        auto held = service->HoldInstruments();
        server.Play(1.2);  // the server asks for a second more meanwhile
    }
    const double ended = UntilEnded(*g, 3.0);
    ASSERT_GT(ended, 0) << "never ended";
    EXPECT_NEAR(ended, g->Duration(), 0.03) << "the end was seen late";
}

// The output closes once what it holds has been heard, not once the
// rendering has been silent a while: the fade of a Stop, and the release of
// a melody's last note after the watch's Stop, are heard out.
TEST_F(LongQueue, TheOutputClosesOnceWhatItHoldsHasBeenHeard) {
    for (const bool at_end : {false, true}) {
        SCOPED_TRACE(at_end ? "the watch's Stop" : "a Stop during the melody");
        auto g = Start(Note(at_end ? 0.5 : 3.0));
        if (at_end)
            ASSERT_GT(UntilEnded(*g, 2.0), 0) << "never ended";
        else
            server.Play(1.0);
        g->Stop();
        server.Play(0.003);  // the server asks for more: silence, rendered long before it is heard
        for (int look = 0; look < 3; ++look) {  // the engine's thread looks, as at a deadline
            const int seen = passes.load();
            service->Look();
            ASSERT_TRUE(Eventually([&] { return passes.load() > seen; })) << "the engine's thread does not look";
        }
        EXPECT_TRUE(server.Open()) << "closed with sound still queued";
        server.Play(1.0);
        service->Look();  // the clock has moved
        EXPECT_TRUE(Eventually([&] { return !server.Open(); })) << "never closed";
        EXPECT_EQ(server.dropped(), 0) << "samples with sound in them were never heard";
        g.reset();
    }
}

}  // namespace
}  // namespace quobrel::testing
