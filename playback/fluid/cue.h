#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "playback/media.h"

namespace quobrel::fluid {

// A file made ready to play: its events on the sample clock, and how far it
// has played. Named on the window's thread, read and made ready on the
// reading thread; the audio thread plays it.
struct Cue {
    enum class State : std::uint8_t { kReading, kReady, kFailed };
    struct Event {
        std::int64_t frame;
        std::uint8_t status, data1, data2;
        // Program changes: the bank of the preset to select, program data1,
        // resolved before play; -1 when the SoundFont has none to fall back on.
        std::int16_t bank = 0;
    };
    std::string path;
    std::string title;  // what the sound server shows while it plays
    // What follows but played and silent_since is written before the state
    // turns kReady (or, for failure, kFailed), and read once it has.
    std::atomic<State> state{State::kReading};
    Result<> failure = Result<>::Ok();
    std::vector<Event> events;
    std::int64_t end_frame = 0;
    std::set<std::pair<int, int>> presets;  // (bank, program) it sounds, drum kits included
    // The kit the drum channel starts with, for a file whose drums play
    // before it selects one; none: the channel starts silent.
    std::optional<std::pair<int, int>> drum_kit;
    std::atomic<std::int64_t> played{0};    // written by the audio thread, or where it went silent
    // When it went on without sound, on the engine's clock; negative while it is heard.
    std::atomic<double> silent_since{-1.0};
    // With an output that tells when its blocks are heard: the moment (steady
    // clock) from which frame k is heard by k / rate later, a block written
    // then over what is queued included; NaN until it has been rendered so.
    std::atomic<double> heard_origin{NAN};
    bool held = false;  // its presets are counted as held by it
    // Audio thread only.
    std::size_t next = 0;
    bool end_noticed = false;
};

class Synth;

// Reads the MIDI file at path (a name differing only in letter case is found
// too), with every program change resolved to the preset of synth's SoundFont
// that it will sound.
[[nodiscard]] media::Result ReadCue(const std::string& path, double sample_rate, const Synth& synth, Cue& cue);

}  // namespace quobrel::fluid
