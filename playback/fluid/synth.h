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

// The one FluidSynth synthesizer that plays, and its General MIDI SoundFont.
// The samples of every preset a file selects are loaded before it plays, and
// pinned: they stay loaded, so that nothing is read from disk while a file
// plays. A second synthesizer, which never plays and is made when a file
// first needs other presets than the horn and the kit, reads them from disk:
// FluidSynth's sample cache is shared by the process, so the one that plays
// then finds them in memory, and holds its lock (which the audio thread
// takes for every block) only for that.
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

    // Loads and pins the presets (bank, program) a file selects, before it plays.
    void Hold(const std::set<std::pair<int, int>>& presets);

    // Where the system's General MIDI SoundFont is, or "" when there is none.
    static std::string FindSoundFont();

private:
    void StartLoader();

    struct SettingsDeleter {
        void operator()(_fluid_hashtable_t* s) const;
    };
    struct SynthDeleter {
        void operator()(_fluid_synth_t* s) const;
    };
    std::unique_ptr<_fluid_hashtable_t, SettingsDeleter> settings_;
    std::unique_ptr<_fluid_synth_t, SynthDeleter> synth_;
    int sfont_id_ = -1;
    // The loading synthesizer, its SoundFont, and the presets pinned so far.
    std::unique_ptr<_fluid_hashtable_t, SettingsDeleter> loader_settings_;
    std::unique_ptr<_fluid_synth_t, SynthDeleter> loader_;
    int loader_sfont_ = -1;
    std::string font_;
    std::set<std::pair<int, int>> pinned_;
};

}  // namespace quobrel::fluid
