/*
 * Judges whether a mono recording carries a MIDI song's melody. HearMelody turns the song's events
 * into timed notes, finds where sound begins and ends in the samples, and lines up the first loud
 * sample with the first note's start. It then checks the overall length and measures the pitch of
 * a short stretch inside each note. Faults gather as text along the way; the verdict is good only
 * if there are none, and the report puts them ahead of the per-note lines.
 */
#include "tests/support/melody_heard.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quobrel::testing {

namespace {

// Louder than this is sound: about -54 dB, what the end-to-end tests' segments tool counts as sound too.
constexpr float kSound = 0.002f;
// A note's last release and the reverb after it.
constexpr double kRing = 2.0;
// How far from the file's pitch a note may be heard: a quarter tone.
constexpr double kCents = 50.0;

struct Note {
    double on, off;
    int key;
};

// Pairs each note-on with the first later note-off of the same key and channel. The notes keep the
// order of song.events, and HearMelody takes the front one as the start of the melody, so the
// events must be in time order.
std::vector<Note> Notes(const midi::Song& song) {
    std::vector<Note> notes;
    for (std::size_t i = 0; i < song.events.size(); ++i) {
        const midi::Event& e = song.events[i];
        const int kind = e.status & 0xF0, channel = e.status & 0x0F;
        // A note-on with velocity 0 is a note-off by MIDI convention. Channel 9, counted from 0,
        // is General MIDI's percussion, whose keys choose drums and not pitches.
        if (kind != 0x90 || e.data2 == 0 || channel == 9) continue;
        // A note that is never released lasts until the song ends.
        double off = song.duration;
        for (std::size_t j = i + 1; j < song.events.size(); ++j) {
            const midi::Event& f = song.events[j];
            const bool same = (f.status & 0x0F) == channel && f.data1 == e.data1;
            if (same && ((f.status & 0xF0) == 0x80 || ((f.status & 0xF0) == 0x90 && f.data2 == 0))) {
                off = f.time;
                break;
            }
        }
        notes.push_back({e.time, off, e.data1});
    }
    return notes;
}

// The fundamental of a stretch, by de Cheveigné and Kawahara's YIN (2002):
// the first lag whose cumulative mean normalized difference dips under 0.15,
// which, unlike a plain autocorrelation's peak, is not fooled into an octave
// below. 0 when the stretch is too short or not periodic.
double Fundamental(const float* x, std::size_t n, double rate) {
    // Lags for 1500 Hz down to 100 Hz: at 44100 samples a second, 29 to 441. The stretch must hold
    // two of the longest periods, 20 ms at any rate.
    const auto tau_min = static_cast<std::size_t>(rate / 1500.0), tau_max = static_cast<std::size_t>(rate / 100.0);
    if (n < 2 * tau_max) return 0.0;
    const std::size_t width = n - tau_max;
    // One entry beyond tau_max, so that the interpolation below can read d[best + 1] even when
    // best is tau_max.
    std::vector<double> d(tau_max + 2, 1.0);
    double sum = 0.0;
    for (std::size_t tau = 1; tau <= tau_max + 1; ++tau) {
        double diff = 0.0;
        for (std::size_t j = 0; j < width && j + tau < n; ++j) {
            const double delta = x[j] - x[j + tau];
            diff += delta * delta;
        }
        sum += diff;
        // In pure silence sum stays 0 and every entry is 1.0, so no lag passes the threshold and
        // the result is 0.
        d[tau] = sum > 0.0 ? diff * static_cast<double>(tau) / sum : 1.0;
    }
    std::size_t best = 0;
    for (std::size_t tau = tau_min; tau <= tau_max; ++tau) {
        // The first dip under the threshold is still on the slope; walk on down to the bottom of
        // that valley.
        if (d[tau] < 0.15) {
            while (tau + 1 <= tau_max && d[tau + 1] < d[tau]) ++tau;
            best = tau;
            break;
        }
    }
    if (best == 0) return 0.0;
    // A parabola through the three points places the minimum between whole lags. With 0.10, 0.02
    // and 0.06 around lag 100 the shift is 0.17, which at 44100 gives 440.3 Hz and not 441.
    const double a = d[best - 1], b = d[best], c = d[best + 1];
    const double shift = (a - 2 * b + c) != 0.0 ? 0.5 * (a - c) / (a - 2 * b + c) : 0.0;
    return rate / (static_cast<double>(best) + shift);
}

}  // namespace

MelodyHeard HearMelody(const std::vector<float>& mono, double rate, const midi::Song& song) {
    MelodyHeard heard;
    const std::vector<Note> notes = Notes(song);
    if (notes.empty()) {
        heard.report = "the file holds no notes\n";
        return heard;
    }
    double notes_end = 0.0;
    for (const Note& n : notes) notes_end = std::max(notes_end, n.off);
    const double notes_length = notes_end - notes.front().on;
    heard.notes_length = notes_length;
    const auto loud = [](float s) { return std::fabs(s) > kSound; };
    const auto first = std::find_if(mono.begin(), mono.end(), loud);
    if (first == mono.end()) {
        heard.report = "nothing was heard\n";
        return heard;
    }
    // base() of the reverse iterator points one past the last loud sample, so last - first counts
    // that sample too.
    const auto last = std::find_if(mono.rbegin(), mono.rend(), loud).base();
    const double onset = static_cast<double>(first - mono.begin()) / rate;
    const double length = static_cast<double>(last - first) / rate;
    std::string faults, lines;
    char line[160];
    std::snprintf(line, sizeof line, "heard for %.3f s from %.3f s; its notes last %.3f s\n", length, onset,
                  notes_length);
    lines += line;
    if (length < notes_length - 0.1) faults += "the melody was cut short\n";
    if (length > notes_length + kRing) faults += "the sound went on long after the melody's last note\n";

    // Each note a little after its start, past the attack, for 60 ms at most.
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const Note& n = notes[i];
        const double from = onset + (n.on - notes.front().on) + 0.03;
        // Starting 30 ms in and taking 40 ms off the length ends the stretch at least 10 ms before
        // the release. Notes of 40 ms or less leave nothing to measure.
        const double span = std::min(0.06, n.off - n.on - 0.04);
        const double want = 440.0 * std::pow(2.0, (n.key - 69) / 12.0);
        const auto start = static_cast<std::size_t>(from * rate);
        const auto count = span > 0 ? static_cast<std::size_t>(span * rate) : 0;
        // A note too short to measure is only listed; a stretch that runs past the end of the
        // recording is a fault.
        if (count == 0 || start + count > mono.size()) {
            std::snprintf(line, sizeof line, "note %zu at %.3f s: %.1f Hz, too short or too late to tell\n", i + 1,
                          n.on, want);
            lines += line;
            if (start + count > mono.size()) faults += "the recording ends before note " + std::to_string(i + 1) + "\n";
            continue;
        }
        const double got = Fundamental(mono.data() + start, count, rate);
        // 1200 cents make an octave: 452 Hz heard for 440 wanted is +47 and passes. Without a
        // pitch the 0 is only for the printed line, and the fault comes from got.
        const double cents = got > 0 ? 1200.0 * std::log2(got / want) : 0.0;
        std::snprintf(line, sizeof line, "note %zu at %.3f s: %.1f Hz wanted, %.1f Hz heard (%+.0f cents)\n", i + 1,
                      n.on, want, got, cents);
        lines += line;
        if (got <= 0.0) faults += "note " + std::to_string(i + 1) + " has no pitch\n";
        else if (std::fabs(cents) > kCents) faults += "note " + std::to_string(i + 1) + " is at the wrong pitch\n";
    }
    heard.ok = faults.empty();
    heard.report = faults + lines;
    return heard;
}

}  // namespace quobrel::testing
