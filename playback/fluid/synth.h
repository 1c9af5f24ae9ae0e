#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "playback/result.h"

struct _fluid_hashtable_t;
struct _fluid_synth_t;

namespace quobrel::fluid {

inline constexpr int kMidiChannels = 16;
inline constexpr int kTrumpet = 56;  // General MIDI's program for the horn
inline constexpr int kDrumChannel = 9;
inline constexpr int kDrumBank = 128;

using Preset = std::pair<int, int>;  // (bank, program)

// The preset a program change selects, with FluidSynth's own fallback, among
// the presets a SoundFont has: on the drum channel the kit of that number or
// else the standard kit; elsewhere the bank's program, or else bank 0's, or
// else bank 0's first. None when even that is missing.
std::optional<Preset> ResolvePreset(const std::set<Preset>& available, bool drum, int bank, int program);

// The one FluidSynth synthesizer that plays, and its General MIDI SoundFont.
// The samples of every preset a file selects are loaded before it plays, and
// pinned: they stay loaded while any prepared file uses them, so that nothing
// is read from disk while a file plays, and are given back once none does. A second synthesizer, which never
// plays and is made when a file first needs other presets than the horn,
// reads them from disk: FluidSynth's sample cache is shared by the
// process, so the one that plays then finds them in memory, and holds its
// lock (which the audio thread takes for every block) only for that.
class Synth {
public:
    struct Settings {
        std::string soundfont;  // empty: the system's General MIDI SoundFont
        double sample_rate = 44100.0;
    };

    Synth();
    ~Synth();
    Synth(const Synth&) = delete;
    Synth& operator=(const Synth&) = delete;

    // Creates the synthesizer and loads the SoundFont and the horn.
    Result<> Load(const Settings& settings);

    _fluid_synth_t* get() const { return synth_.get(); }
    _fluid_hashtable_t* settings() const { return settings_.get(); }
    int soundfont() const { return sfont_id_; }

    // The preset a program change will sound, as ResolvePreset has it for this SoundFont.
    std::optional<Preset> Resolve(bool drum, int bank, int program) const;

    // Loads and pins the presets a file plays, before it plays, and counts it
    // as one of their users; on failure nothing is held. The thread that loads
    // holds pinning() meanwhile: FluidSynth reads the SoundFont under its own
    // lock, which every call of the audio thread's but rendering takes, so the
    // audio thread calls them only when it can take pinning() at once.
    //
    // A preset that FluidSynth failed to load is never selected: FluidSynth
    // then counts a sample as loaded that is not, so from then on no preset
    // that was not already pinned is trusted (until the next start).
    Result<> Hold(const std::set<Preset>& presets);
    // A file that held them is gone.
    void Release(const std::set<Preset>& presets);
    // Some were released since the last UnpinUnused.
    bool Released();
    // Unpins the presets no file holds, giving their samples back. An audio
    // thread may be rendering meanwhile: the player keeps a file it fades or
    // lets ring out until its voices have ended, and a channel that
    // still selects one, left so by a file that has gone, is given the horn
    // (nothing, on the drum channel) first. It takes the pinning lock only
    // while quiet() holds (no file's events are being played, which the lock
    // would hold up), and otherwise leaves the rest for a later call. Does
    // nothing unless some were released since last time.
    void UnpinUnused(const std::function<bool()>& quiet);
    std::mutex& pinning() { return pinning_; }

    // Where the system's General MIDI SoundFont is, or "" when there is none.
    static std::string FindSoundFont();

private:
    void StartLoader();
    Result<> Pin(const Preset& preset);
    void SelectHorn();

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
    std::set<Preset> available_;
    std::mutex pinning_;
    // Guarded by hold_mutex_, which Hold and UnpinUnused hold throughout.
    std::mutex hold_mutex_;
    std::set<Preset> pinned_, loader_pinned_;
    std::string broken_;  // why no new preset is trusted, once a load failed
    // Files that hold each preset, and whether one was let go since the last unpinning.
    std::mutex users_mutex_;
    std::map<Preset, int> users_;
    bool released_ = false;
};

}  // namespace quobrel::fluid
