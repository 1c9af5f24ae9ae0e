#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "catalogue/catalogue.h"
#include "playback/midi_file.h"

namespace quobrel {
namespace {

struct Melody {
    const char* file;
    double min_seconds, max_seconds;
};

// Length classes: field commands 2-6 s; urgent calls short and repeated; the
// daily calls (Revelj, Tapto), Korum and the marches 10-40 s; the appell short
// enough that four stay under 20 s; the rest between.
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

// A note as a listener tells signals apart: its pitch and how long it lasts,
// from its start to the next note's start (the last note: to its note-off);
// and when it sounds, from its note-on to its note-off.
struct Note {
    int pitch;
    double length;
    double start = 0.0, end = 0.0;
};

std::vector<Note> NotesOf(const midi::Song& song) {
    std::vector<Note> notes;
    std::map<int, std::size_t> sounding;  // pitch -> its note
    for (const midi::Event& e : song.events) {
        const int kind = e.status & 0xF0;
        if (kind == 0x90 && e.data2 > 0) {
            sounding[e.data1] = notes.size();
            notes.push_back({e.data1, 0.0, e.time, e.time});
        } else if (kind == 0x80 || kind == 0x90) {
            const auto it = sounding.find(e.data1);
            if (it == sounding.end()) continue;
            notes[it->second].end = e.time;
            sounding.erase(it);
        }
    }
    for (std::size_t i = 0; i + 1 < notes.size(); ++i) notes[i].length = notes[i + 1].start - notes[i].start;
    if (!notes.empty()) notes.back().length = notes.back().end - notes.back().start;
    return notes;
}

void PrintTo(const Melody& m, std::ostream* os) { *os << m.file; }

class MelodyFile : public ::testing::TestWithParam<Melody> {};

TEST_P(MelodyFile, IsAHornCallOfItsLength) {
    const std::string path = std::string(PROGRAM_DIR) + "/" + GetParam().file;
    ASSERT_TRUE(std::filesystem::is_regular_file(path)) << path;
    const midi::ReadResult r = midi::ReadFile(path);
    ASSERT_TRUE(r.ok()) << path << ": " << r.reason();

    EXPECT_GE(r.value().duration, GetParam().min_seconds);
    EXPECT_LE(r.value().duration, GetParam().max_seconds);

    double last_note_end = 0.0;
    int notes = 0;
    bool trumpet = false;
    for (const midi::Event& e : r.value().events) {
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

    // Tongued as a horn is blown: a note stops before the next one starts,
    // long enough to be heard (a slur now and then is the call's own).
    const std::vector<Note> sounded = NotesOf(r.value());
    int tongued = 0;
    for (std::size_t i = 0; i + 1 < sounded.size(); ++i) tongued += sounded[i + 1].start - sounded[i].end >= 0.015;
    EXPECT_GE(tongued, 0.9 * double(sounded.size() - 1)) << tongued << " of " << sounded.size() - 1 << " notes tongued";
    // And no faster than a signal horn can be tongued.
    for (std::size_t i = 0, j = 0; i < sounded.size(); ++i) {
        while (sounded[j].start <= sounded[i].start - 1.0) ++j;
        EXPECT_LE(i - j + 1, 10u) << "notes " << j + 1 << " to " << i + 1 << " within a second, at " << sounded[i].start << " s";
    }
    // The last note rings out before the file ends.
    EXPECT_GE(r.value().duration - last_note_end, 0.3);
    EXPECT_LE(r.value().duration - last_note_end, 0.5);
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
        EXPECT_TRUE(r.ok()) << name << ": " << r.reason();
        tunes[name] = NotesOf(r.value());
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

// Whether `tune` holds the notes of `phrase` from `at` on, pitch for pitch.
bool Holds(const std::vector<Note>& tune, std::size_t at, const std::vector<int>& phrase) {
    for (std::size_t i = 0; i < phrase.size(); ++i)
        if (at + i >= tune.size() || tune[at + i].pitch != phrase[i]) return false;
    return true;
}

std::vector<int> PitchesOf(const std::vector<Note>& notes, std::size_t from, std::size_t count) {
    std::vector<int> pitches;
    for (std::size_t i = from; i < from + count && i < notes.size(); ++i) pitches.push_back(notes[i].pitch);
    return pitches;
}

TEST(Melodies, NoTwoShareAnOpeningOrAPhrase) {
    // A listener knows a call by its first notes, whatever its rhythm, and
    // hears a phrase of one call inside another as the same call.
    const auto tunes = BuiltTunes();
    for (const auto& [name, notes] : tunes)
        for (const auto& [other, tune] : tunes) {
            if (other <= name) continue;
            const std::size_t count = std::min<std::size_t>({5, notes.size(), tune.size()});
            EXPECT_NE(PitchesOf(notes, 0, count), PitchesOf(tune, 0, count))
                << name << " and " << other << " open with the same " << count << " pitches";
            for (std::size_t at = 0; at + 8 <= notes.size(); ++at) {
                const std::vector<Note> phrase(notes.begin() + std::ptrdiff_t(at), notes.end());
                for (std::size_t in = 0; in + 8 <= tune.size(); ++in) {
                    EXPECT_FALSE(Repeats(phrase, 8, tune, in))
                        << "notes " << at + 1 << " to " << at + 8 << " of " << name << " are notes " << in + 1
                        << " to " << in + 8 << " of " << other;
                    EXPECT_FALSE(at + 9 <= notes.size() && Holds(tune, in, PitchesOf(notes, at, 9)))
                        << "the pitches of notes " << at + 1 << " to " << at + 9 << " of " << name
                        << " are notes " << in + 1 << " onwards of " << other;
                }
            }
        }
}

// The calls of the United States Navy's "Manual for Buglers" (NAVPERS
// 10137-B), its exercises left out, as the fixture beside this file holds
// them (the README names the transcription): written for a bugle in C, each
// note's length in beats up to the next note's start, as ours are.
std::map<std::string, std::vector<Note>> NavyCalls() {
    std::map<std::string, std::vector<Note>> calls;
    QFile file(QStringLiteral(NAVY_CALLS));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << NAVY_CALLS << ": " << file.errorString().toStdString();
        return calls;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    EXPECT_TRUE(document.isObject()) << NAVY_CALLS << ": " << error.errorString().toStdString();
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        std::vector<Note>& notes = calls[it.key().toStdString()];
        for (const QJsonValue& value : it.value().toArray()) {
            const QJsonArray note = value.toArray();
            const QString name = note.at(0).toString();
            const int step = QStringLiteral("C D EF G A B").indexOf(name.left(1));
            const int octave = name.mid(1).toInt();
            EXPECT_TRUE(step >= 0 && name.size() == 2 && note.at(1).toDouble() > 0)
                << it.key().toStdString() << ": " << QJsonDocument(note).toJson(QJsonDocument::Compact).toStdString();
            notes.push_back({12 * (octave + 1) + step, note.at(1).toDouble()});
        }
    }
    return calls;
}

// Whether `count` notes of `a` from `i` on move by the same steps as those of
// `b` from `j` on, and, with `rhythm`, in the same long-short pattern. A
// listener knows a tune by its steps, in any key.
bool MovesAlike(const std::vector<Note>& a, std::size_t i, const std::vector<Note>& b, std::size_t j,
                std::size_t count, bool rhythm) {
    if (i + count > a.size() || j + count > b.size()) return false;
    for (std::size_t k = 0; k + 1 < count; ++k) {
        if (a[i + k + 1].pitch - a[i + k].pitch != b[j + k + 1].pitch - b[j + k].pitch) return false;
        if (rhythm && LongShort(a[i + k].length, a[i + k + 1].length) !=
                          LongShort(b[j + k].length, b[j + k + 1].length))
            return false;
    }
    return true;
}

// What would make one of ours heard as a documented call: `notes` of ours in
// a row (from our first note only, with `our_opening`) moving as `notes` of
// theirs (from their first note only, with `their_opening`), in pitch, and
// with `rhythm` in their long-short pattern too. "Taps", which everyone knows
// and an earlier Tapto followed, is held to more.
struct Echo {
    const char* what;
    const char* call;  // nullptr: every call of the manual
    std::size_t notes;
    bool rhythm, our_opening, their_opening;
};
constexpr Echo kEchoes[] = {
    {"a run in pitch", nullptr, 10, false, false, false},
    {"a phrase in pitch and rhythm", nullptr, 6, true, false, false},
    {"its opening as ours, in any rhythm", nullptr, 5, false, true, true},
    {"a run in pitch, in any rhythm", "Taps", 7, false, false, false},
    {"its opening, in any rhythm", "Taps", 6, false, false, true},
    {"five of its notes as our opening, in any rhythm", "Taps", 5, false, true, false},
    {"five of its notes in its rhythm", "Taps", 5, true, false, false},
};

TEST(Melodies, NoneFollowsADocumentedCall) {
    const auto navy = NavyCalls();
    EXPECT_EQ(navy.size(), 105u);
    ASSERT_TRUE(navy.count("Taps"));
    ASSERT_EQ(navy.at("Taps").size(), 24u);
    for (const auto& [name, notes] : BuiltTunes())
        for (const Echo& echo : kEchoes)
            for (const auto& [call, theirs] : navy) {
                if (echo.call && call != echo.call) continue;
                const std::size_t our_starts = echo.our_opening ? 1 : notes.size();
                const std::size_t their_starts = echo.their_opening ? 1 : theirs.size();
                for (std::size_t i = 0; i < our_starts; ++i)
                    for (std::size_t j = 0; j < their_starts; ++j)
                        EXPECT_FALSE(MovesAlike(notes, i, theirs, j, echo.notes, echo.rhythm))
                            << "notes " << i + 1 << " to " << i + echo.notes << " of " << name << " are notes "
                            << j + 1 << " to " << j + echo.notes << " of the Navy's \"" << call << "\": " << echo.what;
            }
}

TEST(Melodies, CeaseFireCarriesOverFiring) {
    // Held on g' or above for a second or more, above the noise of firing.
    const midi::ReadResult r = midi::ReadFile(std::string(PROGRAM_DIR) + "/Eld_upphör.mid");
    ASSERT_TRUE(r.ok()) << r.reason();
    double longest_high = 0.0;
    for (const Note& n : NotesOf(r.value()))
        if (n.pitch >= 70) longest_high = std::max(longest_high, n.end - n.start);
    EXPECT_GE(longest_high, 1.0);
}

// The metre and tempo a file states; the reader keeps only what plays, so
// the two meta events are looked up here in the file's own bytes.
struct Header {
    int numerator = 4, denominator = 4;
    double quarter_seconds = 0.5;
};

Header HeaderOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Header h;
    const auto vlq = [&](std::size_t& p, std::size_t end) {
        std::size_t n = 0;
        while (p < end) {
            n = (n << 7) | (b[p] & 0x7Fu);
            if (!(b[p++] & 0x80)) break;
        }
        return n;
    };
    for (std::size_t at = 14; at + 8 <= b.size();) {  // the track chunks, past the header chunk
        const std::size_t length = std::size_t(b[at + 4]) << 24 | std::size_t(b[at + 5]) << 16 |
                                   std::size_t(b[at + 6]) << 8 | b[at + 7];
        const std::size_t end = std::min(b.size(), at + 8 + length);
        std::uint8_t running = 0;
        for (std::size_t p = at + 8; p < end;) {
            vlq(p, end);  // delta time
            if (p >= end) break;
            const std::uint8_t status = b[p];
            if (status == 0xFF && p + 1 < end) {
                const std::uint8_t type = b[p + 1];
                p += 2;
                const std::size_t n = vlq(p, end);
                if (p + n > end) break;
                if (type == 0x58 && n >= 2) {
                    h.numerator = b[p];
                    h.denominator = 1 << b[p + 1];
                }
                if (type == 0x51 && n == 3) h.quarter_seconds = (b[p] << 16 | b[p + 1] << 8 | b[p + 2]) / 1e6;
                p += n;
            } else if (status == 0xF0 || status == 0xF7) {
                ++p;
                p += vlq(p, end);
            } else {
                if (status & 0x80) running = b[p++];
                p += (running & 0xE0) == 0xC0 ? 1 : 2;
            }
        }
        at = end;
    }
    return h;
}

// What a listener takes for a march's character: its metre, its beat (a
// dotted crotchet in 6/8, 9/8 and 12/8) and the rhythm it keeps coming back
// to, the commonest pair of successive note lengths in twelfths of a beat.
struct Character {
    std::string metre;
    double beats_per_minute;
    std::pair<long, long> figure;
};

Character CharacterOf(const std::string& file) {
    const std::string path = std::string(PROGRAM_DIR) + "/" + file;
    const Header h = HeaderOf(path);
    const bool compound = h.denominator == 8 && h.numerator % 3 == 0 && h.numerator > 3;
    const double beat = h.quarter_seconds * 4.0 / h.denominator * (compound ? 3 : 1);
    const midi::ReadResult r = midi::ReadFile(path);
    EXPECT_TRUE(r.ok()) << file << ": " << r.reason();
    const std::vector<Note> notes = NotesOf(r.value());
    std::map<std::pair<long, long>, int> pairs;
    for (std::size_t i = 0; i + 2 < notes.size(); ++i)
        ++pairs[{std::lround(12 * notes[i].length / beat), std::lround(12 * notes[i + 1].length / beat)}];
    std::pair<long, long> figure{};
    int most = 0;
    for (const auto& [pair, count] : pairs)
        if (count > most) {
            figure = pair;
            most = count;
        }
    return {std::to_string(h.numerator) + "/" + std::to_string(h.denominator), 60.0 / beat, figure};
}

TEST(Melodies, CallsOfAKindDifferInCharacter) {
    // Calls of one kind, which a listener could take for one another: each
    // differs from the others of its kind in metre, tempo (15 % apart) or its
    // main figure.
    const std::vector<std::vector<const char*>> kinds = {
        {"Tropp.mid", "Uppställning.mid", "Paradmarsch.mid"},
        {"Revelj.MID", "Inryckning.mid", "Generalmarsch.mid"},
        {"Larm.mid", "Brandsignal.mid", "Flyglarm.mid"},  // the alarms
    };
    for (const auto& kind : kinds)
        for (std::size_t i = 0; i < kind.size(); ++i)
            for (std::size_t j = i + 1; j < kind.size(); ++j) {
                const Character a = CharacterOf(kind[i]), b = CharacterOf(kind[j]);
                const double tempi = std::max(a.beats_per_minute, b.beats_per_minute) /
                                     std::min(a.beats_per_minute, b.beats_per_minute);
                EXPECT_TRUE(a.metre != b.metre || tempi >= 1.15 || a.figure != b.figure)
                    << kind[i] << " and " << kind[j] << ": both in " << a.metre << ", " << a.beats_per_minute
                    << " and " << b.beats_per_minute << " beats a minute, figure " << a.figure.first << "+"
                    << a.figure.second << " twelfths of a beat";
            }
}

TEST(Melodies, OppositeOrdersDifferFromTheFirstNote) {
    // A soldier hears the pitch before any rhythm: fire must not start as
    // cease fire does, nor the march as the halt.
    const std::pair<const char*, const char*> orders[] = {
        {"Eld.mid", "Eld_upphör.mid"},
        {"Marsch_framåt.mid", "Halt.mid"},
    };
    const auto tunes = BuiltTunes();
    for (const auto& [one, other] : orders)
        EXPECT_NE(tunes.at(one).front().pitch, tunes.at(other).front().pitch) << one << " and " << other;
}

TEST(Melodies, EveryCallEndsInItsOwnWay) {
    // Half heard over firing or from afar, a call is often known by how it
    // ends: none ends as another does, in pitch and long-short pattern.
    const auto tunes = BuiltTunes();
    for (auto one = tunes.begin(); one != tunes.end(); ++one)
        for (auto other = std::next(one); other != tunes.end(); ++other) {
            const std::vector<Note>& a = one->second;
            const std::vector<Note>& b = other->second;
            const std::size_t count = std::min<std::size_t>({5, a.size(), b.size()});  // Halt has four
            const std::vector<Note> ending(a.end() - std::ptrdiff_t(count), a.end());
            EXPECT_FALSE(Repeats(ending, count, b, b.size() - count))
                << one->first << " and " << other->first << " end alike in their last " << count << " notes";
        }
}

// A horn player breathes where a phrase comes to rest, and a listener hears
// the phrases by those breaths. A phrase rests on a held note: one that
// sounds for at least a crotchet (80 % of one, its tonguing aside) and that,
// breath included, lasts no less than the note before it. A silence after a
// shorter note, or after one that only passes on to the next, would cut a
// phrase in two.
TEST_P(MelodyFile, BreathesAtTheEndsOfItsPhrases) {
    const std::string path = std::string(PROGRAM_DIR) + "/" + GetParam().file;
    const midi::ReadResult r = midi::ReadFile(path);
    ASSERT_TRUE(r.ok()) << path << ": " << r.reason();
    const double crotchet = HeaderOf(path).quarter_seconds;
    const std::vector<Note> notes = NotesOf(r.value());
    ASSERT_FALSE(notes.empty());
    double since = notes.front().start, longest = 0.0;
    for (std::size_t i = 0; i + 1 < notes.size(); ++i) {
        const double silence = notes[i + 1].start - notes[i].end;
        if (silence < 0.15) continue;  // tonguing, not a breath
        const bool held = notes[i].end - notes[i].start >= 0.8 * crotchet;
        const bool resting = i == 0 || LongShort(notes[i - 1].length, notes[i].length) != 1;
        EXPECT_TRUE(held && resting) << "a breath of " << silence << " s after note " << i + 1 << ", at "
                                     << notes[i].end << " s, inside a phrase";
        longest = std::max(longest, notes[i].end - since);
        since = notes[i + 1].start;
    }
    longest = std::max(longest, notes.back().end - since);
    EXPECT_LE(longest, 8.0) << "blown for " << longest << " s without a breath";
}

INSTANTIATE_TEST_SUITE_P(All19, MelodyFile, ::testing::ValuesIn(kMelodies));

TEST(Melodies, TheHighestHarmonicStaysRare) {
    // Signal horns hardly use the 8th harmonic (written c''): a few of the
    // long calls at most.
    int using_it = 0;
    for (const auto& [name, notes] : BuiltTunes())
        using_it += std::any_of(notes.begin(), notes.end(), [](const Note& n) { return n.pitch == 75; });
    EXPECT_LE(using_it, 3);
}

TEST(Melodies, AppellRepetitionsKeepTheBar) {
    for (int n = 7; n <= 10; ++n) EXPECT_EQ(kSignals[static_cast<std::size_t>(n - 1)].file_name, "Appell.mid");
    const midi::ReadResult appell = midi::ReadFile(std::string(PROGRAM_DIR) + "/Appell.mid");
    ASSERT_TRUE(appell.ok()) << appell.reason();
    EXPECT_LT(4 * appell.value().duration, 20.0);
    // In 2/4 with sixteenths as its shortest notes, a bar is eight of them:
    // played back to back, the next appell must start on a downbeat. abc2midi
    // adds 26 ticks after the last event, well under a sixteenth.
    const std::vector<Note> notes = NotesOf(appell.value());
    double sixteenth = appell.value().duration;
    for (const Note& note : notes) sixteenth = std::min(sixteenth, note.length);
    const double bars = appell.value().duration / (8 * sixteenth);
    EXPECT_NEAR(bars, std::round(bars), 0.05) << appell.value().duration << " s in bars of " << 8 * sixteenth << " s";
}

}  // namespace
}  // namespace quobrel
