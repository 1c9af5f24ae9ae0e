#include <gtest/gtest.h>

#include <random>

#include "playback/midi_file.h"
#include "tests/fakes/smf.h"

namespace quobrel::testing {
namespace {

using S = Smf;

TEST(MidiFile, TempoMapGivesEventTimesAndDuration) {
    // 480 ticks a quarter: a quarter at 120 bpm (0.5 s), then at 240 bpm (0.25 s);
    // the tempo sits in track 1 and the notes in track 2, as format 1 has it.
    const Bytes file = S(1, 480)
                           .Track({S::Tempo(0, 500000), S::Tempo(480, 250000), S::End(960)})
                           .Track({S::Program(0, 56), S::On(0, 60), S::Off(480, 60), S::On(0, 64), {0x83, 0x60, 0x40, 0x00},
                                   S::End(0)})
                           .Build();
    const midi::ReadResult r = midi::Parse(file);
    ASSERT_TRUE(r.ok()) << r.reason();
    ASSERT_EQ(r.value().events.size(), 5u);
    EXPECT_DOUBLE_EQ(r.value().events[1].time, 0.0);   // note on
    EXPECT_DOUBLE_EQ(r.value().events[2].time, 0.5);   // note off after one quarter at 120
    EXPECT_EQ(r.value().events[4].status, 0x90);       // running status kept the note-on status
    EXPECT_DOUBLE_EQ(r.value().events[4].time, 0.75);  // a second quarter at 240
    EXPECT_DOUBLE_EQ(r.value().duration, 1.0);         // the end of track 1 and of track 2
}

TEST(MidiFile, SmpteDivisionCountsFramesAndIgnoresTempo) {
    // 25 frames a second, 40 ticks a frame: 1000 ticks a second.
    const Bytes file =
        S(0, static_cast<std::uint16_t>((0x100 - 25) << 8 | 40)).Track({S::Tempo(0, 1000000), S::On(0, 60), S::Off(1500, 60), S::End(500)}).Build();
    const midi::ReadResult r = midi::Parse(file);
    ASSERT_TRUE(r.ok()) << r.reason();
    EXPECT_DOUBLE_EQ(r.value().events[1].time, 1.5);
    EXPECT_DOUBLE_EQ(r.value().duration, 2.0);
}

struct Refusal {
    const char* name;
    Bytes bytes;
    const char* reason;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class Refused : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refused, WithAReason) {
    const midi::ReadResult r = midi::Parse(GetParam().bytes);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.reason().find(GetParam().reason), std::string::npos) << r.reason();
}

Bytes Truncated() {
    Bytes b = S(0, 96).Track({S::On(0, 60), S::Off(96, 60), S::End(0)}).Build();
    b.resize(b.size() - 3);
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    BadBytes, Refused,
    ::testing::Values(Refusal{"empty", {}, "not a MIDI file"},
                      Refusal{"text", {'h', 'e', 'l', 'l', 'o'}, "not a MIDI file"},
                      Refusal{"short_header", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0}, "truncated header"},
                      Refusal{"truncated_track", Truncated(), "truncated track"},
                      Refusal{"format_2", S(2, 96).Track({S::End(0)}).Build(), "format 2"},
                      Refusal{"division_0", S(0, 0).Track({S::End(0)}).Build(), "time division of 0"},
                      Refusal{"bad_smpte", S(0, 0xE928).Track({S::End(0)}).Build(), "SMPTE"},
                      Refusal{"tempo_0", S(0, 96).Track({S::Tempo(0, 0), S::End(0)}).Build(), "tempo of 0"},
                      Refusal{"no_tracks", S(0, 96).Build(), "no tracks"},
                      Refusal{"five_byte_delta", S(0, 96).Track({{0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 1}}).Build(), "delta"},
                      Refusal{"data_without_status", S(0, 96).Track({{0x00, 60, 100}}).Build(), "without status"},
                      Refusal{"huge_delta", S(0, 1).Track({S::Tempo(0, 0xFFFFFF), S::On(0x0FFFFFFF, 60), S::End(0)}).Build(),
                              "longer than an hour"}));

TEST(MidiFile, AnyBytesAreReadOrRefused) {
    std::mt19937 rng(1234);
    const Bytes seed = S(1, 480).Track({S::Tempo(0, 500000), S::End(0)}).Track({S::On(0, 60), S::Off(480, 60), S::End(0)}).Build();
    for (int i = 0; i < 20000; ++i) {
        Bytes b = seed;
        const int flips = 1 + static_cast<int>(rng() % 8);
        for (int k = 0; k < flips; ++k) b[rng() % b.size()] = static_cast<std::uint8_t>(rng());
        if (rng() % 4 == 0) b.resize(rng() % b.size());
        const midi::ReadResult r = midi::Parse(b);
        if (!r.ok()) EXPECT_FALSE(r.reason().empty());
        else EXPECT_LE(r.value().duration, midi::kMaxDuration);
    }
}

}  // namespace
}  // namespace quobrel::testing
