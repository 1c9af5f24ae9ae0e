#include <gtest/gtest.h>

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

    EXPECT_GE(r.song.duration, GetParam().min_seconds);
    EXPECT_LE(r.song.duration, GetParam().max_seconds);

    double last_note_end = 0.0;
    int notes = 0;
    bool trumpet = false;
    for (const midi::Event& e : r.song.events) {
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
    EXPECT_GE(r.song.duration - last_note_end, 0.3);
    EXPECT_LE(r.song.duration - last_note_end, 0.5);
}

INSTANTIATE_TEST_SUITE_P(All19, MelodyFile, ::testing::ValuesIn(kMelodies));

TEST(Melodies, EveryCatalogueFileIsBuiltAndEachCallIsItsOwn) {
    std::map<std::vector<int>, std::string> tunes;
    std::set<std::string_view> names;
    for (const SignalEntry& s : kSignals) {
        if (!names.insert(s.file_name).second) continue;
        const midi::ReadResult r = midi::ReadFile(std::string(PROGRAM_DIR) + "/" + std::string(s.file_name));
        ASSERT_TRUE(r.ok) << s.file_name << ": " << r.reason;
        std::vector<int> pitches;
        for (const midi::Event& e : r.song.events)
            if ((e.status & 0xF0) == 0x90 && e.data2 > 0) pitches.push_back(e.data1);
        const auto [it, fresh] = tunes.emplace(pitches, std::string(s.file_name));
        EXPECT_TRUE(fresh) << s.file_name << " has the same notes as " << it->second;
    }
    EXPECT_EQ(names.size(), std::size(kMelodies));
    for (int n = 7; n <= 10; ++n) EXPECT_EQ(kSignals[static_cast<std::size_t>(n - 1)].file_name, "Appell.mid");
    const midi::ReadResult appell = midi::ReadFile(std::string(PROGRAM_DIR) + "/Appell.mid");
    EXPECT_LT(4 * appell.song.duration, 20.0);
}

}  // namespace
}  // namespace quobrel
