#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "playback/midi_file.h"

namespace quobrel {
namespace {

struct Melody {
    const char* file;
    double min_seconds, max_seconds;
};

// Length classes: field commands 2-6 s; urgent calls short and repeated; the
// daily and ceremonial calls 10-40 s; the appell short enough that four stay
// under 20 s; the rest between.
constexpr Melody kMelodies[] = {
    {"Marsch_framåt.mid", 2, 6},
    {"Halt.mid", 2, 6},
    {"Eld.mid", 2, 6},
    {"Eld_upphör.mid", 2, 6},
    {"Flyglarm.mid", 3, 15},
    {"Larm.mid", 3, 15},
    {"Brandsignal.mid", 3, 15},
    {"Revelj.MID", 10, 40},
    {"TAPTO.MID", 10, 40},
    {"korum.mid", 10, 40},
    {"Paradmarsch.mid", 10, 40},
    {"Generalmarsch.mid", 10, 40},
    {"Appell.mid", 2, 4.9},
    {"Tropp.mid", 2, 20},
    {"Uppställning.mid", 2, 20},
    {"Inryckning.mid", 2, 20},
    {"Kungl_Livregementets_Grenadjärers_IgenKänningssignal.Mid", 2, 20},
    {"Kungl_Västerbottens_Regementets_Igenkänningssignal.Mid", 2, 20},
    {"Musikkårens_Igenkänningssignal.mid", 2, 20},
};

// The natural notes of the E-flat horn, harmonics 3 to 6 and 8, as they sound.
const std::set<int> kHornNotes{58, 63, 67, 70, 75};

void PrintTo(const Melody& m, std::ostream* os) { *os << m.file; }

class MelodyFile : public ::testing::TestWithParam<Melody> {};

TEST_P(MelodyFile, IsAHornCallOfItsLength) {
    const std::string path = std::string(PROGRAM_DIR) + "/" + GetParam().file;
    ASSERT_TRUE(std::filesystem::is_regular_file(path)) << path;
    const midi::ReadResult r = midi::ReadFile(path);
    ASSERT_TRUE(r.ok) << path << ": " << r.reason;

    EXPECT_GE(r.value.duration, GetParam().min_seconds);
    EXPECT_LE(r.value.duration, GetParam().max_seconds);

    double last_note_end = 0.0;
    int notes = 0;
    bool trumpet = false;
    for (const midi::Event& e : r.value.events) {
        const int kind = e.status & 0xF0;
        if (kind == 0xC0) trumpet = e.data1 == 56;  // General MIDI trumpet, counting from 0
        if (kind == 0x90 && e.data2 > 0) {
            ++notes;
            EXPECT_TRUE(kHornNotes.count(e.data1)) << "note " << int(e.data1) << " at " << e.time << " s";
        }
        if (kind == 0x80 || (kind == 0x90 && e.data2 == 0)) last_note_end = e.time;
    }
    EXPECT_TRUE(trumpet);
    EXPECT_GE(notes, 3);
    // The last note rings out before the file ends.
    EXPECT_GE(r.value.duration - last_note_end, 0.3);
    EXPECT_LE(r.value.duration - last_note_end, 0.5);
}

INSTANTIATE_TEST_SUITE_P(All19, MelodyFile, ::testing::ValuesIn(kMelodies));

// A note as a listener tells signals apart: its pitch and how long it lasts,
// from its start to the next note's start (the last note: to its note-off).
struct Note {
    int pitch;
    double length;
};

std::vector<Note> NotesOf(const midi::Song& song) {
    std::vector<Note> notes;
    std::vector<double> starts;
    double last_off = 0.0;
    for (const midi::Event& e : song.events) {
        const int kind = e.status & 0xF0;
        if (kind == 0x90 && e.data2 > 0) {
            notes.push_back({e.data1, 0.0});
            starts.push_back(e.time);
        } else if ((kind == 0x80 || kind == 0x90) && !notes.empty() && e.data1 == notes.back().pitch) {
            last_off = e.time;
        }
    }
    for (std::size_t i = 0; i + 1 < notes.size(); ++i) notes[i].length = starts[i + 1] - starts[i];
    if (!notes.empty()) notes.back().length = last_off - starts.back();
    return notes;
}

// Whether a note lasts longer than (1), as long as within 15 % (0), or
// shorter than (-1) the next: a change of tempo or metre keeps this.
int LongShort(double a, double b) {
    if (std::abs(a - b) <= 0.15 * std::max(a, b)) return 0;
    return a > b ? 1 : -1;
}

// Whether the notes from `at` on repeat the first `count` notes of `opening`,
// pitch for pitch and in the same long-short pattern.
bool Repeats(const std::vector<Note>& opening, std::size_t count, const std::vector<Note>& tune, std::size_t at) {
    for (std::size_t i = 0; i < count; ++i) {
        if (tune[at + i].pitch != opening[i].pitch) return false;
        if (i + 1 < count && LongShort(tune[at + i].length, tune[at + i + 1].length) !=
                                 LongShort(opening[i].length, opening[i + 1].length))
            return false;
    }
    return true;
}

std::map<std::string, std::vector<Note>> BuiltTunes() {
    std::map<std::string, std::vector<Note>> tunes;
    for (const SignalEntry& s : kSignals) {
        const std::string name(s.file_name);
        if (tunes.count(name)) continue;
        const midi::ReadResult r = midi::ReadFile(std::string(PROGRAM_DIR) + "/" + name);
        EXPECT_TRUE(r.ok) << name << ": " << r.reason;
        tunes[name] = NotesOf(r.value);
    }
    return tunes;
}

TEST(Melodies, EverySignalIsKnownByItsOpening) {
    const auto tunes = BuiltTunes();
    EXPECT_EQ(tunes.size(), std::size(kMelodies));
    for (const auto& [name, notes] : tunes) {
        const std::size_t count = std::min<std::size_t>(5, notes.size());
        for (const auto& [other, tune] : tunes) {
            if (other == name) continue;
            for (std::size_t at = 0; at + count <= tune.size(); ++at)
                EXPECT_FALSE(Repeats(notes, count, tune, at))
                    << "the first " << count << " notes of " << name << " are notes " << at + 1 << " to "
                    << at + count << " of " << other;
        }
    }
}

TEST(Melodies, TheHighestHarmonicStaysRare) {
    // Signal horns hardly use the 8th harmonic (written c''): a few of the
    // long ceremonial calls at most.
    int using_it = 0;
    for (const auto& [name, notes] : BuiltTunes())
        using_it += std::any_of(notes.begin(), notes.end(), [](const Note& n) { return n.pitch == 75; });
    EXPECT_LE(using_it, 3);
}

TEST(Melodies, AppellRepetitionsKeepTheBar) {
    for (int n = 7; n <= 10; ++n) EXPECT_EQ(kSignals[static_cast<std::size_t>(n - 1)].file_name, "Appell.mid");
    const midi::ReadResult appell = midi::ReadFile(std::string(PROGRAM_DIR) + "/Appell.mid");
    ASSERT_TRUE(appell.ok) << appell.reason;
    EXPECT_LT(4 * appell.value.duration, 20.0);
    // In 2/4 with sixteenths as its shortest notes, a bar is eight of them:
    // played back to back, the next appell must start on a downbeat. abc2midi
    // adds 26 ticks after the last event, well under a sixteenth.
    const std::vector<Note> notes = NotesOf(appell.value);
    double sixteenth = appell.value.duration;
    for (const Note& note : notes) sixteenth = std::min(sixteenth, note.length);
    const double bars = appell.value.duration / (8 * sixteenth);
    EXPECT_NEAR(bars, std::round(bars), 0.05) << appell.value.duration << " s in bars of " << 8 * sixteenth << " s";
}

}  // namespace
}  // namespace quobrel
