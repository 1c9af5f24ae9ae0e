#pragma once

#include <chrono>
#include <thread>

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

}  // namespace quobrel::testing
