#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "playback/fluid/output.h"

namespace quobrel::fluid {

class NullOutput;

// Steers the null and file outputs from a test, and tells what they did.
// Made by the test, handed to the service in its options, and shared by
// every output the service opens with it.
class NullOutputControl {
public:
    // manual: the outputs pull only when Pull asks them to.
    explicit NullOutputControl(bool manual = false) : manual_(manual) {}

    // Manual outputs: renders frames on the output's own thread into left and
    // right, once an output is open (waiting up to two seconds for one).
    // False when none opened.
    bool Pull(float* left, float* right, int frames);

    // The output stops pulling and reports itself dead, as one whose sound
    // server crashed.
    std::atomic<bool> die{false};
    // The server hangs: it answers no more, and paced outputs stop pulling.
    // (A device that stalls while its server answers is a manual output the
    // test does not pull.)
    std::atomic<bool> hang{false};
    // Outputs opened and closed; times a block was written over what was
    // queued (two blocks, as a sound card's buffer), and queued blocks with
    // sound in them that were lost so.
    std::atomic<int> opened{0}, closed{0}, overwrites{0}, dropped_sound{0};
    // Paced outputs: the longest a block took to render, and the blocks done
    // too late for a sound card with two blocks of buffer (underruns).
    std::atomic<std::int64_t> worst_block_ns{0};
    std::atomic<int> underruns{0};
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

    const bool manual_;
    std::mutex mutex_;
    std::condition_variable changed_;
    NullOutput* current_ = nullptr;
    Request* request_ = nullptr;
};

}  // namespace quobrel::fluid
