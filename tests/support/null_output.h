#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "playback/fluid/output.h"

namespace quobrel::testing {

class NullOutput;

// Steers the null and file outputs from a test, and tells what they did.
// Made by the test, and shared by every output the factory opens.
class NullOutputControl {
public:
    // manual: the outputs pull only when Pull asks them to.
    explicit NullOutputControl(bool manual = false) : manual_(manual) {}

    // Manual outputs: renders frames on the output's own thread into left and
    // right, once an output is open (waiting up to two seconds for one).
    // False when none opened.
    bool Pull(float* left, float* right, int frames);
    // The same, or silence at once when no output is open (the engine closes
    // one that has been silent a while): what a listener hears either way.
    void PullOrSilence(float* left, float* right, int frames);
    // Waits up to two seconds for an output to be open.
    bool AwaitOutput();

    // The output stops pulling and reports itself dead, as one whose sound
    // server crashed.
    std::atomic<bool> die{false};
    // The server hangs: it answers no more, and paced outputs stop pulling.
    // (A device that stalls while its server answers is a manual output the
    // test does not pull.)
    std::atomic<bool> hang{false};
    // Outputs opened and closed; blocks the render asked to be heard at once,
    // written over what was queued (queued_blocks of them, as a sound card's
    // or a sound server's buffer), and the queued blocks with sound in them
    // that were dropped so.
    int queued_blocks = 2;
    std::atomic<int> opened{0}, closed{0}, overwrites{0}, dropped_sound{0};
    // Times the engine asked for the next block at once (a Play, a Stop).
    std::atomic<int> kicks{0};
    // Paced outputs: the longest a block took to render, and the blocks done
    // too late for a sound card with two blocks of buffer (underruns).
    std::atomic<std::int64_t> worst_block_ns{0};
    std::atomic<int> underruns{0};
    // Sees every block pulled, on the output's thread (set it before the
    // first open).
    std::function<void(const float* left, const float* right, int frames)> tap;
    bool manual() const { return manual_; }

private:
    friend class NullOutput;
    struct Request {
        float* left;
        float* right;
        int frames;
        bool done;
    };
    void Attach(NullOutput* output);
    void Detach(NullOutput* output);
    bool Serve(float* left, float* right, int frames, bool await_output);

    const bool manual_;
    std::mutex mutex_;
    std::condition_variable changed_;
    NullOutput* current_ = nullptr;
    Request* request_ = nullptr;
};

// Outputs without a sound card, pulled on a thread of their own as a sound
// server pulls: at a sound card's pace times speed (0: as fast as they can),
// or only as control asks (a manual control).
fluid::OutputFactory NullOutputs(std::shared_ptr<NullOutputControl> control = {}, double speed = 1.0);
// The same, each also writing what it pulls to a WAV file of 32-bit float stereo.
fluid::OutputFactory FileOutputs(std::string path, std::shared_ptr<NullOutputControl> control = {}, double speed = 0);
// The outputs inner opens, with every block they pull seen by tap on their own
// thread (measurements of a real output).
fluid::OutputFactory TappedOutputs(fluid::OutputFactory inner,
                                   std::function<void(const float* left, const float* right, int frames)> tap);

}  // namespace quobrel::testing
