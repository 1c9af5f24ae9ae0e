// Whether a recording is the melody of a MIDI file: one stretch of sound as
// long as the file's notes, each at its pitch (see tests/support/melody_heard.h).
// Prints a line for each note and the length; exits 1 naming the first fault.
// Input: raw signed 16-bit little-endian stereo at 44100 Hz on stdin.
//
//   heard_melody FILE.mid < recording.raw
//   heard_melody --length FILE.mid     (only the seconds its notes last)

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "playback/midi_file.h"
#include "tests/support/melody_heard.h"

int main(int argc, char** argv) {
    const bool length_only = argc == 3 && std::strcmp(argv[1], "--length") == 0;
    if (argc != 2 && !length_only) {
        std::fprintf(stderr, "usage: heard_melody [--length] FILE.mid < recording.raw\n");
        return 2;
    }
    const char* path = argv[argc - 1];
    const quobrel::midi::ReadResult song = quobrel::midi::ReadFile(path);
    if (!song) {
        std::printf("%s cannot be read: %s\n", path, song.reason().c_str());
        return 1;
    }
    std::vector<float> mono;
    if (!length_only) {
        std::int16_t frame[2];
        while (std::fread(frame, sizeof frame[0], 2, stdin) == 2)
            mono.push_back((static_cast<float>(frame[0]) + static_cast<float>(frame[1])) / 65536.0f);
    }
    const quobrel::testing::MelodyHeard heard = quobrel::testing::HearMelody(mono, 44100.0, song.value());
    if (length_only) {
        std::printf("%.3f\n", heard.notes_length);
        return heard.notes_length > 0 ? 0 : 1;
    }
    std::printf("%s", heard.report.c_str());
    return heard.ok ? 0 : 1;
}
