#pragma once

#include <memory>
#include <set>
#include <string>
#include <utility>

struct _fluid_hashtable_t;
struct _fluid_synth_t;

namespace quobrel::fluid {

inline constexpr int kMidiChannels = 16;
inline constexpr int kTrumpet = 56;  // General MIDI's program for the horn
inline constexpr int kDrumChannel = 9;
inline constexpr int kDrumBank = 128;

// The one FluidSynth synthesizer and its General MIDI SoundFont. Beside the
// 16 channels files play on, it has holder channels that keep presets
// selected, so that their samples stay loaded and nothing is read from disk
// while a file plays: the horn, the standard drum kit, and a file's own.
class Synth {
public:
    struct Settings {
        std::string soundfont;  // empty: the system's General MIDI SoundFont
        double sample_rate = 44100.0;
        int period_size = 256;
    };

    Synth();
    ~Synth();
    Synth(const Synth&) = delete;
    Synth& operator=(const Synth&) = delete;

    // Creates the synthesizer and loads the SoundFont, the horn and the kit.
    // Empty, or the reason it failed.
    std::string Load(const Settings& settings);

    _fluid_synth_t* get() const { return synth_.get(); }
    _fluid_hashtable_t* settings() const { return settings_.get(); }
    int soundfont() const { return sfont_id_; }

    // Loads the presets (bank, program) a file selects, before it plays;
    // more than the holders keep are loaded when selected.
    void Hold(const std::set<std::pair<int, int>>& presets);

    // Where the system's General MIDI SoundFont is, or "" when there is none.
    static std::string FindSoundFont();

private:
    struct SettingsDeleter {
        void operator()(_fluid_hashtable_t* s) const;
    };
    struct SynthDeleter {
        void operator()(_fluid_synth_t* s) const;
    };
    std::unique_ptr<_fluid_hashtable_t, SettingsDeleter> settings_;
    std::unique_ptr<_fluid_synth_t, SynthDeleter> synth_;
    int sfont_id_ = -1;
};

}  // namespace quobrel::fluid
