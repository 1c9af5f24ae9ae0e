#pragma once

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "playback/fluid/output.h"

namespace quobrel::testing {

// Pulls audio on a thread of its own at the pace of a sound card, until it is
// told to die: then it stops pulling, as an output whose server crashed.
class PacedOutput final : public fluid::Output {
public:
    PacedOutput(fluid::RenderFunction render, void* data) : thread_([this, render, data] { Run(render, data); }) {}
    ~PacedOutput() override {
        stop_.store(true);
        thread_.join();
    }
    bool Alive() const override { return !die.load(); }
    std::atomic<bool> die{false};

private:
    void Run(fluid::RenderFunction render, void* data) {
        constexpr int kFrames = 256;
        std::vector<float> l(kFrames), r(kFrames);
        auto next = std::chrono::steady_clock::now();
        while (!stop_.load()) {
            if (!die.load()) render(data, kFrames, l.data(), r.data());
            next += std::chrono::microseconds(kFrames * 1'000'000 / 44'100);
            std::this_thread::sleep_until(next);
        }
    }

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace quobrel::testing
