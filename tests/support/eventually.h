#pragma once

#include <chrono>
#include <cmath>
#include <thread>

#include "playback/media.h"

namespace quobrel::testing {

// Waits for what another thread does, a few seconds at the most: true once
// pred holds, false if it never did.
template <typename Pred>
bool Eventually(Pred pred, double seconds = 2.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Waits until the engine has read the graph's file, or found that it cannot
// (until then its duration is infinite), a few seconds at the most.
inline bool Read(const media::IMediaPosition& graph, double seconds = 5.0) {
    return Eventually([&graph] { return std::isfinite(graph.Duration()); }, seconds);
}

}  // namespace quobrel::testing
