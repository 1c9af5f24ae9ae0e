#include "playback/fluid/synth.h"

#include <fluidsynth.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "playback/fluid/fluid_log.h"

namespace quobrel::fluid {

void Synth::SettingsDeleter::operator()(fluid_settings_t* s) const { delete_fluid_settings(s); }
void Synth::SynthDeleter::operator()(fluid_synth_t* s) const { delete_fluid_synth(s); }

std::optional<Preset> ResolvePreset(const std::set<Preset>& available, bool drum, int bank, int program) {
    const Preset tries[] = {drum ? Preset{kDrumBank, program} : Preset{bank, program},
                            drum ? Preset{kDrumBank, 0} : Preset{0, program}, Preset{0, 0}};
    for (std::size_t i = 0; i < (drum ? 2u : 3u); ++i)
        if (available.contains(tries[i])) return tries[i];
    return std::nullopt;
}

Synth::Synth() { InstallLog(); }
Synth::~Synth() {
    loader_.reset();
    loader_settings_.reset();
    synth_.reset();
    settings_.reset();
}

std::string Synth::Load(const Settings& settings) {
    settings_.reset(new_fluid_settings());
    if (!settings_) return "cannot create synthesizer settings";
    fluid_settings_t* s = settings_.get();
    fluid_settings_setint(s, "synth.dynamic-sample-loading", 1);
    fluid_settings_setnum(s, "synth.sample-rate", settings.sample_rate);
    fluid_settings_setint(s, "synth.midi-channels", kMidiChannels);
    fluid_settings_setint(s, "synth.polyphony", 64);
    fluid_settings_setint(s, "synth.chorus.active", 0);
    // A signal horn is heard in the open: dry, and a percent of a core cheaper.
    fluid_settings_setint(s, "synth.reverb.active", 0);
    fluid_settings_setnum(s, "synth.gain", 0.5);
    fluid_settings_setint(s, "audio.period-size", settings.period_size);
    fluid_settings_setint(s, "audio.periods", 2);
    fluid_settings_setstr(s, "audio.pulseaudio.media-role", "music");
    synth_.reset(new_fluid_synth(s));
    if (!synth_) return "cannot create the synthesizer";

    const std::string font = settings.soundfont.empty() ? FindSoundFont() : settings.soundfont;
    if (font.empty()) return "no General MIDI SoundFont found (install fluid-soundfont-gm)";
    LastError().clear();
    sfont_id_ = fluid_synth_sfload(synth_.get(), font.c_str(), 1);
    if (sfont_id_ == FLUID_FAILED)
        return "cannot load SoundFont " + font + (LastError().empty() ? "" : ": " + LastError());
    if (fluid_sfont_t* sfont = fluid_synth_get_sfont_by_id(synth_.get(), sfont_id_)) {
        fluid_sfont_iteration_start(sfont);
        while (fluid_preset_t* p = fluid_sfont_iteration_next(sfont))
            available_.insert({fluid_preset_get_banknum(p), fluid_preset_get_num(p)});
    }
    // With dynamic sample loading a preset's samples load when a channel selects
    // it: do it now for the horn and the standard kit, so the first Play reads
    // nothing from disk.
    fluid_synth_pin_preset(synth_.get(), sfont_id_, 0, kTrumpet);
    fluid_synth_pin_preset(synth_.get(), sfont_id_, kDrumBank, 0);
    pinned_ = {{0, kTrumpet}, {kDrumBank, 0}};
    for (int ch = 0; ch < kMidiChannels; ++ch)
        if (ch != kDrumChannel) fluid_synth_program_select(synth_.get(), ch, sfont_id_, 0, kTrumpet);
    fluid_synth_program_select(synth_.get(), kDrumChannel, sfont_id_, kDrumBank, 0);

    font_ = font;
    return {};
}

std::optional<Preset> Synth::Resolve(bool drum, int bank, int program) const {
    return ResolvePreset(available_, drum, bank, program);
}

void Synth::Hold(const std::set<Preset>& presets) {
    for (const Preset& preset : presets) {
        if (pinned_.contains(preset) || !available_.contains(preset)) continue;
        const auto [bank, program] = preset;
        if (!loader_) StartLoader();
        // The samples are read from disk under the loading synthesizer's lock,
        // which the audio thread never takes...
        if (loader_ && loader_sfont_ != FLUID_FAILED) fluid_synth_pin_preset(loader_.get(), loader_sfont_, bank, program);
        // ...so that the one that plays finds them in the cache; it still opens
        // the SoundFont and looks at its date, under its own lock.
        std::lock_guard lock(pinning_);
        fluid_synth_pin_preset(synth_.get(), sfont_id_, bank, program);
        pinned_.insert(preset);
    }
}

// Only a file of its own with other instruments than the horn needs it.
void Synth::StartLoader() {
    loader_settings_.reset(new_fluid_settings());
    if (!loader_settings_) return;
    fluid_settings_setint(loader_settings_.get(), "synth.dynamic-sample-loading", 1);
    fluid_settings_setint(loader_settings_.get(), "synth.reverb.active", 0);
    fluid_settings_setint(loader_settings_.get(), "synth.chorus.active", 0);
    loader_.reset(new_fluid_synth(loader_settings_.get()));
    if (loader_) loader_sfont_ = fluid_synth_sfload(loader_.get(), font_.c_str(), 1);
}

std::string Synth::FindSoundFont() {
    namespace fs = std::filesystem;
    const char* preferred[] = {"/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2",
                               "/usr/share/soundfonts/default.sf2", "/usr/share/soundfonts/FluidR3_GM.sf2"};
    std::error_code ec;
    for (const char* p : preferred)
        if (fs::is_regular_file(p, ec)) return p;
    for (const char* dir : {"/usr/share/sounds/sf2", "/usr/share/soundfonts"}) {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(dir, ec)) {
            const std::string name = e.path().filename().string();
            if (e.is_regular_file(ec) && name.size() > 4 && name.ends_with(".sf2")) found.push_back(e.path().string());
        }
        std::sort(found.begin(), found.end());
        if (!found.empty()) return found.front();
    }
    return {};
}

}  // namespace quobrel::fluid
