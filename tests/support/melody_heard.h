#pragma once

#include <string>
#include <vector>

#include "playback/midi_file.h"

namespace quobrel::testing {

// Whether a recording is the melody of a MIDI file as it should sound: one
// stretch of sound as long as the file's notes (with their ring), each note
// at its time at the file's pitch. What a listener would notice as another
// melody, a melody cut short or played at the wrong speed or key, or noise.
struct MelodyHeard {
    bool ok = false;
    std::string report;  // a line for each note and one for the length; the first fault named first
    double notes_length = 0.0;  // seconds from the file's first note-on to its last note-off
};

// mono: the recording, at rate frames a second, with nothing but this melody
// and silence around it. Notes are taken from the file's note-ons on any
// channel but the drums' (10); a file without notes is never heard.
MelodyHeard HearMelody(const std::vector<float>& mono, double rate, const midi::Song& song);

}  // namespace quobrel::testing
