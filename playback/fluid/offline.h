#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "playback/result.h"

namespace quobrel::fluid {

// What RenderOffline plays: a MIDI file, played that many times back to back.
struct OfflineRequest {
    std::string path;
    int times = 1;
    std::string soundfont;  // empty: the system's General MIDI SoundFont
    double sample_rate = 44100.0;
    // Turns true when the render is to be given up (a signal); may be null.
    const std::atomic<bool>* cancel = nullptr;
};

// Takes each block of stereo audio as it is rendered.
using OfflineSink = std::function<Result<>(const float* left, const float* right, int frames)>;

// Renders, on the calling thread and as fast as it goes, what the engine plays
// for the request: the same synthesizer, the same player (channel resets, each
// playing started as the one before reaches its end, the last note let ring
// out), with no output and no thread. The sound ends where the last note has
// rung out; silence before that, the file's own rests, is kept.
[[nodiscard]] Result<> RenderOffline(const OfflineRequest& request, const OfflineSink& sink);

}  // namespace quobrel::fluid
