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
// tempo map, or SMPTE time), also wrapped in a RIFF-RMID file. Any byte
// string is either read or refused. As the players people use, it plays what
// a file holds where the rest is damaged at the end: bytes after the last
// track and chunks of other kinds are passed over, and a last track cut
// short ends where the file ends.
ReadResult Parse(std::span<const std::uint8_t> bytes);

// Reads the file at path: only a readable regular file of at most
// kMaxFileBytes, opened without ever blocking (FIFOs and devices are refused).
ReadResult ReadFile(const std::string& path);

// What a folder holds under a name: the entry whose name is the same text
// once both are in one Unicode normalization form and one letter case
// (canonical caseless matching, so "Marsch_framåt.mid" written decomposed, as
// macOS writes it, or "KORUM.MID" matches), of whatever kind it is: a file, a
// folder, a dangling link. The exact name is taken first; of several others,
// the first in byte order, so the same folder always gives the same entry.
struct FolderEntry {
    std::string path;     // folder + "/" + the entry's own name; "" when there is none
    std::string problem;  // why the folder could not be looked in; "" when it could, or is not there
};
FolderEntry FindInFolder(const std::string& folder, const std::string& name);

// The path to open for path: itself when it exists (or cannot be looked
// for), otherwise the entry FindInFolder finds in its folder under its name.
// Returns path unchanged when there is none.
std::string ResolveLetterCase(const std::string& path);

}  // namespace quobrel::midi
