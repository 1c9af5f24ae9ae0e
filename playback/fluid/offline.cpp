#include "playback/fluid/offline.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "playback/fluid/cue.h"
#include "playback/fluid/player.h"
#include "playback/fluid/synth.h"

namespace quobrel::fluid {

namespace {

// FluidSynth renders 64 frames at a time: the length of a playing is its own
// to within that.
constexpr int kBlock = 64;
// Longer than any ring-out the player allows (its drain, fade and mute).
constexpr double kLongestTail = 5.0;

// Passes blocks on, holding back a run of silence until sound follows it:
// what trails after the last sound is never written.
class TrimmedSink {
public:
    explicit TrimmedSink(const OfflineSink& sink) : sink_(sink) {}
    Result<> Take(const float* left, const float* right, int frames) {
        int last = frames - 1;
        while (last >= 0 && left[last] == 0.0f && right[last] == 0.0f) --last;
        if (last < 0) {
            held_ += frames;
            return Result<>::Ok();
        }
        for (; held_ > 0; held_ -= std::min<std::int64_t>(held_, kBlock))
            if (Result<> r = sink_(zeros_.data(), zeros_.data(), static_cast<int>(std::min<std::int64_t>(held_, kBlock))); !r)
                return r;
        held_ = frames - 1 - last;
        return sink_(left, right, last + 1);
    }

private:
    const OfflineSink& sink_;
    std::int64_t held_ = 0;
    const std::array<float, kBlock> zeros_{};
};

}  // namespace

Result<> RenderOffline(const OfflineRequest& request, const OfflineSink& sink) {
    Synth synth;
    if (Result<> loaded = synth.Load({request.soundfont, request.sample_rate}); !loaded) return loaded;
    Player player(synth, request.sample_rate, {}, {});
    TrimmedSink out(sink);
    std::array<float, kBlock> left{}, right{};
    const auto cancelled = [&] { return request.cancel && request.cancel->load(); };
    const auto pull = [&]() -> Result<> {
        if (cancelled()) return Result<>::Fail("interrupted");
        Player::Pull(&player, kBlock, left.data(), right.data(), nullptr);  // no queue: heard as rendered
        return out.Take(left.data(), right.data(), kBlock);
    };

    std::shared_ptr<Cue> cue;
    for (int n = 0; n < std::max(1, request.times); ++n) {
        // Each playing reads the file afresh, as each of the window's does.
        auto next = std::make_shared<Cue>();
        if (media::Result read = ReadCue(request.path, request.sample_rate, synth, *next); !read) return Result<>::From(read);
        if (Result<> held = synth.Hold(next->presets); !held) return held;
        player.Play(next);
        cue = std::move(next);  // the player keeps the one before while it may touch it
        while (cue->played.load() < cue->end_frame)
            if (Result<> r = pull(); !r) return r;
    }
    // The watch's Stop at the end: the last note rings out, then silence.
    player.Stop(cue.get(), false, 0.0);
    const auto longest = static_cast<std::int64_t>(kLongestTail * request.sample_rate);
    std::int64_t tail = 0;
    do {
        if (Result<> r = pull(); !r) return r;
        tail += kBlock;
    } while (!player.OnlySilenceBuffered(0.0) && tail < longest);
    return Result<>::Ok();
}

}  // namespace quobrel::fluid
