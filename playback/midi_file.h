#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "playback/result.h"

namespace quobrel::midi {

// A channel message at its time from the start of the song.
struct Event {
    double time;  // seconds
    std::uint8_t status;
    std::uint8_t data1;
    std::uint8_t data2;
};

struct Song {
    std::vector<Event> events;  // in time order
    double duration = 0.0;      // time of the file's last event of any kind, meta events included
};

// A song, or why the bytes were refused.
using ReadResult = Result<Song>;

// Limits that keep any input cheap to refuse: files, events and lengths past
// these are not horn signals.
inline constexpr std::size_t kMaxFileBytes = 4u << 20;
inline constexpr std::size_t kMaxEvents = 1u << 20;
inline constexpr double kMaxDuration = 3600.0;

// Reads a Standard MIDI File (format 0 or 1; ticks per quarter note with its
// tempo map, or SMPTE time). Any byte string is either read or refused.
ReadResult Parse(std::span<const std::uint8_t> bytes);

// Reads the file at path: only a readable regular file of at most
// kMaxFileBytes, opened without ever blocking (FIFOs and devices are refused).
ReadResult ReadFile(const std::string& path);

// The path to open for path: itself when it exists, otherwise an entry of the
// same folder whose name differs only in letter case (ASCII and Latin-1, so
// "KORUM.MID" finds "korum.mid" and "Ä" finds "ä"). Returns path unchanged when
// nothing matches.
std::string ResolveLetterCase(const std::string& path);

}  // namespace quobrel::midi
