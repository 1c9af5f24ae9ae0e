#include "playback/fluid/cue.h"

#include <cmath>

#include "playback/fluid/synth.h"
#include "playback/midi_file.h"

namespace quobrel::fluid {

media::Result ReadCue(const std::string& path, double sample_rate, const Synth& synth, Cue& cue) {
    const midi::ReadResult read = midi::ReadFile(midi::ResolveLetterCase(path));
    if (!read) return media::Result::From(read);
    const midi::Song& song = read.value();
    cue.path = path;
    cue.events.reserve(song.events.size());
    // Banks are selected as FluidSynth's default style has it: by the MSB
    // alone. Every file starts from bank 0 (the player resets the channels).
    int bank[kMidiChannels] = {};
    bool drums_selected = false;
    for (const midi::Event& e : song.events) {
        Cue::Event event{std::llround(e.time * sample_rate), e.status, e.data1, e.data2};
        const int channel = e.status & 0x0F;
        // Drums before any program change there: the standard kit, loaded only then.
        if ((e.status & 0xF0) == 0x90 && e.data2 && channel == kDrumChannel && !drums_selected && !cue.drum_kit) {
            cue.drum_kit = synth.Resolve(true, 0, 0);
            if (cue.drum_kit) cue.presets.insert(*cue.drum_kit);
        }
        if ((e.status & 0xF0) == 0xC0 && channel == kDrumChannel) drums_selected = true;
        if ((e.status & 0xF0) == 0xB0 && e.data1 == 0) bank[channel] = e.data2;
        if ((e.status & 0xF0) == 0xC0) {
            const std::optional<Preset> preset = synth.Resolve(channel == kDrumChannel, bank[channel], e.data1);
            event.bank = static_cast<std::int16_t>(preset ? preset->first : -1);
            event.data1 = static_cast<std::uint8_t>(preset ? preset->second : 0);
            if (preset) cue.presets.insert(*preset);
        }
        cue.events.push_back(event);
    }
    cue.end_frame = std::llround(song.duration * sample_rate);
    return media::Result::Ok();
}

}  // namespace quobrel::fluid
