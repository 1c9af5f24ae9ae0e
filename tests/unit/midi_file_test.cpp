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

// A note and a tempo: the file every case below damages or wraps.
Bytes Whole() {
    return S(1, 96).Track({S::Tempo(0, 500000), S::End(0)}).Track({S::On(0, 60), S::Off(96, 60), S::On(0, 64), S::Off(96, 64), S::End(0)}).Build();
}
Bytes Join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes Cut(Bytes b, std::size_t by) {
    b.resize(b.size() - by);
    return b;
}
// The header of Whole, its first track, and an unknown chunk between them.
Bytes WithUnknownChunk() {
    const Bytes whole = Whole();
    const std::size_t first_track_end = 14 + 8 + S::Tempo(0, 500000).size() + S::End(0).size();
    Bytes b(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(first_track_end));
    b = Join(b, {'X', 'F', 'I', 'H', 0, 0, 0, 3, 1, 2, 3});
    return Join(b, Bytes(whole.begin() + static_cast<std::ptrdiff_t>(first_track_end), whole.end()));
}
void PutLe32(Bytes& b, std::size_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// A RIFF file of the given form: the chunk "data" holding smf, and an INFO
// list of odd length (so padded) before it or after it.
Bytes Riff(const char* form, const Bytes& smf, const char* data_id = "data", bool list_first = true) {
    auto id = [](const char* four) { return Bytes(four, four + 4); };
    Bytes list = id("LIST");
    PutLe32(list, 9);
    list = Join(list, {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 0, 0});  // 9 bytes and the pad byte
    Bytes data = id(data_id);
    PutLe32(data, smf.size());
    data = Join(data, smf);
    if (smf.size() % 2) data.push_back(0);
    const Bytes chunks = list_first ? Join(list, data) : Join(data, list);
    Bytes b = id("RIFF");
    PutLe32(b, 4 + chunks.size());
    return Join(Join(b, id(form)), chunks);
}

// Files as other programs leave them, played as far as they hold notes: the
// events read, and the time of the last.
struct Lenient {
    const char* name;
    Bytes bytes;
    std::size_t events;
    double duration;
};

void PrintTo(const Lenient& c, std::ostream* os) { *os << c.name; }

class PlaysWhatIsThere : public ::testing::TestWithParam<Lenient> {};

TEST_P(PlaysWhatIsThere, AsOtherPlayersDo) {
    const midi::ReadResult r = midi::Parse(GetParam().bytes);
    ASSERT_TRUE(r.ok()) << r.reason();
    EXPECT_EQ(r.value().events.size(), GetParam().events);
    EXPECT_DOUBLE_EQ(r.value().duration, GetParam().duration);
}

const char kAppended[] = "appended by a download manager";

INSTANTIATE_TEST_SUITE_P(
    DamagedAtTheEnd, PlaysWhatIsThere,
    ::testing::Values(Lenient{"whole", Whole(), 4, 1.0},
                      Lenient{"trailing_zeros", Join(Whole(), {0, 0, 0}), 4, 1.0},
                      Lenient{"trailing_text", Join(Whole(), Bytes(std::begin(kAppended), std::end(kAppended))), 4, 1.0},
                      Lenient{"trailing_track_header", Join(Whole(), {'M', 'T', 'r', 'k', 0, 0, 1, 0}), 4, 1.0},
                      Lenient{"unknown_chunk", WithUnknownChunk(), 4, 1.0},
                      // Its end of track and the second note's off are gone: the track ends at the last whole event.
                      Lenient{"cut_in_the_last_event", Cut(Whole(), 5), 3, 0.5},
                      Lenient{"cut_after_the_last_note", Cut(Whole(), 3), 4, 1.0},
                      Lenient{"cut_in_a_delta_time", Join(Cut(Whole(), 8), {0x81}), 3, 0.5},
                      Lenient{"rmid", Riff("RMID", Whole()), 4, 1.0},
                      Lenient{"rmid_data_first", Riff("RMID", Whole(), "data", false), 4, 1.0},
                      Lenient{"rmid_cut", Cut(Riff("RMID", Whole()), 6), 3, 0.5}),
    [](const ::testing::TestParamInfo<Lenient>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    BadBytes, Refused,
    ::testing::Values(Refusal{"empty", {}, "not a MIDI file"},
                      Refusal{"text", {'h', 'e', 'l', 'l', 'o'}, "not a MIDI file"},
                      Refusal{"wav", Riff("WAVE", Whole()), "not a MIDI file"},
                      Refusal{"rmid_without_data", Riff("RMID", Whole(), "DATA"), "RMID file without MIDI data"},
                      Refusal{"short_header", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0}, "truncated header"},
                      Refusal{"cut_before_its_tracks", Cut(Whole(), Whole().size() - 18), "no tracks"},
                      // A track whose whole length the file holds ends in an event it cuts.
                      Refusal{"event_cut_inside_its_track", S(0, 96).Track({S::On(0, 60), {0x60, 0x80, 0x3C}}).Build(),
                              "truncated event in track 1"},
                      Refusal{"format_2", S(2, 96).Track({S::End(0)}).Build(), "format 2"},
                      Refusal{"division_0", S(0, 0).Track({S::End(0)}).Build(), "time division of 0"},
                      Refusal{"bad_smpte", S(0, 0xE928).Track({S::End(0)}).Build(), "SMPTE"},
                      Refusal{"tempo_0", S(0, 96).Track({S::Tempo(0, 0), S::End(0)}).Build(), "tempo of 0"},
                      Refusal{"no_tracks", S(0, 96).Build(), "no tracks"},
                      Refusal{"five_byte_delta", S(0, 96).Track({{0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 1}}).Build(), "delta"},
                      Refusal{"data_without_status", S(0, 96).Track({{0x00, 60, 100}}).Build(), "without status"},
                      Refusal{"huge_delta", S(0, 1).Track({S::Tempo(0, 0xFFFFFF), S::On(0x0FFFFFFF, 60), S::End(0)}).Build(),
                              "longer than an hour"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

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
