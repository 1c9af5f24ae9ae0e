#include "playback/fluid/cue.h"

#include <cmath>

#include "playback/fluid/synth.h"
#include "playback/midi_file.h"

namespace quobrel::fluid {

media::Result ReadCue(const std::string& path, double sample_rate, Cue& cue) {
    const midi::ReadResult read = midi::ReadFile(midi::ResolveLetterCase(path));
    if (!read.ok) return media::Result::Fail(read.reason);
    cue.path = path;
    cue.events.reserve(read.value.events.size());
    int bank[kMidiChannels] = {};
    for (const midi::Event& e : read.value.events) {
        cue.events.push_back({std::llround(e.time * sample_rate), e.status, e.data1, e.data2});
        const int channel = e.status & 0x0F;
        if ((e.status & 0xF0) == 0xB0 && e.data1 == 0) bank[channel] = e.data2;
        if ((e.status & 0xF0) == 0xC0) cue.presets.insert({channel == kDrumChannel ? kDrumBank : bank[channel], e.data1});
    }
    cue.end_frame = std::llround(read.value.duration * sample_rate);
    return media::Result::Ok();
}

}  // namespace quobrel::fluid
