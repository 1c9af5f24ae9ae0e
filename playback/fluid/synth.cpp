#include "playback/fluid/synth.h"

#include <fluidsynth.h>

#include "playback/fluid/fluid_log.h"
#include "playback/fluid/soundfont.h"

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

namespace {
const Preset kHorn{0, kTrumpet};

std::string Named(const Preset& p) { return std::to_string(p.first) + ":" + std::to_string(p.second); }
}  // namespace

Synth::Synth() { InstallFluidLog(); }
Synth::~Synth() {
    loader_.reset();
    loader_settings_.reset();
    synth_.reset();
    settings_.reset();
}

Result<> Synth::Load(const Settings& settings) {
    FluidErrors errors;
    settings_.reset(new_fluid_settings());
    if (!settings_) return Result<>::Fail("cannot create synthesizer settings");
    fluid_settings_t* s = settings_.get();
    fluid_settings_setint(s, "synth.dynamic-sample-loading", 1);
    fluid_settings_setnum(s, "synth.sample-rate", settings.sample_rate);
    fluid_settings_setint(s, "synth.midi-channels", kMidiChannels);
    fluid_settings_setint(s, "synth.polyphony", 64);
    fluid_settings_setint(s, "synth.chorus.active", 0);
    // A signal horn is heard in the open: dry, and a percent of a core cheaper.
    fluid_settings_setint(s, "synth.reverb.active", 0);
    fluid_settings_setnum(s, "synth.gain", 0.5);
    synth_.reset(new_fluid_synth(s));
    if (!synth_) return Result<>::Fail("cannot create the synthesizer" + errors.detail());

    const std::string font = settings.soundfont.empty() ? FindSoundFont() : settings.soundfont;
    if (font.empty())
        return Result<>::Fail(Problem::kNoSoundFont,
                              "no General MIDI SoundFont (.sf2 or .sf3) in /usr/share/sounds/sf2, /usr/share/sounds/sf3 or "
                              "/usr/share/soundfonts (install fluid-soundfont-gm)");
    // Not selected on every channel, as a reset would: that loads the piano's
    // samples, which no signal plays.
    sfont_id_ = fluid_synth_sfload(synth_.get(), font.c_str(), 0);
    if (sfont_id_ == FLUID_FAILED) return Result<>::Fail(Problem::kNoSoundFont, "cannot load SoundFont " + font + errors.detail());
    if (fluid_sfont_t* sfont = fluid_synth_get_sfont_by_id(synth_.get(), sfont_id_)) {
        fluid_sfont_iteration_start(sfont);
        while (fluid_preset_t* p = fluid_sfont_iteration_next(sfont))
            available_.insert({fluid_preset_get_banknum(p), fluid_preset_get_num(p)});
    }
    font_ = font;
    // With dynamic sample loading a preset's samples load when a channel selects
    // it: do it now for the horn, so the first Play reads nothing from disk. A
    // drum kit is loaded for a file that plays drums.
    if (available_.contains(kHorn)) {
        if (fluid_synth_pin_preset(synth_.get(), sfont_id_, kHorn.first, kHorn.second) != FLUID_OK)
            return Result<>::Fail(Problem::kNoSoundFont, "cannot load the horn of " + font + errors.detail());
        pinned_.insert(kHorn);
    }
    SelectHorn();
    return Result<>::Ok();
}

std::optional<Preset> Synth::Resolve(bool drum, int bank, int program) const {
    return ResolvePreset(available_, drum, bank, program);
}

Result<> Synth::Hold(const std::set<Preset>& presets) {
    std::lock_guard hold(hold_mutex_);
    for (const Preset& preset : presets) {
        if (pinned_.contains(preset) || !available_.contains(preset)) continue;
        if (!broken_.empty()) return Result<>::Fail(Problem::kInstrument, broken_);
        if (Result<> pinned = Pin(preset); !pinned) {
            broken_ = "an instrument of " + font_ + " could not be loaded before (" + pinned.reason() + ")";
            return pinned;
        }
    }
    std::lock_guard users(users_mutex_);
    for (const Preset& preset : presets)
        if (available_.contains(preset)) ++users_[preset];
    return Result<>::Ok();
}

void Synth::Release(const std::set<Preset>& presets) {
    std::lock_guard users(users_mutex_);
    for (const Preset& preset : presets) {
        auto it = users_.find(preset);
        if (it == users_.end()) continue;
        if (--it->second == 0) users_.erase(it);
        released_ = true;
    }
}

// With hold_mutex_.
Result<> Synth::Pin(const Preset& preset) {
    const auto [bank, program] = preset;
    if (!loader_) StartLoader();
    // The samples are read from disk under the loading synthesizer's lock,
    // which the audio thread never takes...
    if (loader_ && loader_sfont_ != FLUID_FAILED && fluid_synth_pin_preset(loader_.get(), loader_sfont_, bank, program) == FLUID_OK)
        loader_pinned_.insert(preset);
    // ...so that the one that plays finds them in the cache; it still opens
    // the SoundFont and looks at its date, under its own lock.
    FluidErrors errors;
    int pinned = FLUID_FAILED;
    {
        std::lock_guard lock(pinning_);
        pinned = fluid_synth_pin_preset(synth_.get(), sfont_id_, bank, program);
    }
    if (pinned != FLUID_OK)
        return Result<>::Fail(Problem::kInstrument, "cannot load the instrument " + Named(preset) + " of " + font_ + errors.detail());
    pinned_.insert(preset);
    return Result<>::Ok();
}

bool Synth::Released() {
    std::lock_guard users(users_mutex_);
    return released_;
}

void Synth::UnpinUnused() {
    std::lock_guard hold(hold_mutex_);
    std::set<Preset> unused;
    {
        std::lock_guard users(users_mutex_);
        if (!released_) return;
        released_ = false;
        for (const Preset& p : pinned_)
            if (p != kHorn && !users_.contains(p)) unused.insert(p);
    }
    if (unused.empty()) return;
    {
        // A channel that still selected one would keep its samples, and free
        // them on the audio thread when it next changes program. Only a file
        // that has gone left it so: a live one's presets are in use.
        std::lock_guard lock(pinning_);
        for (int ch = 0; ch < kMidiChannels; ++ch) {
            int sfont = 0, bank = 0, program = 0;
            if (fluid_synth_get_program(synth_.get(), ch, &sfont, &bank, &program) != FLUID_OK || sfont != sfont_id_ ||
                !unused.contains({bank, program}))
                continue;
            if (ch == kDrumChannel)
                fluid_synth_unset_program(synth_.get(), ch);
            else
                fluid_synth_program_select(synth_.get(), ch, sfont_id_, 0, kTrumpet);
        }
    }
    // One at a time: the audio thread goes on with its file's events between them.
    for (const auto& [bank, program] : unused) {
        {
            std::lock_guard lock(pinning_);
            fluid_synth_unpin_preset(synth_.get(), sfont_id_, bank, program);
        }
        pinned_.erase({bank, program});
        if (loader_pinned_.erase({bank, program})) fluid_synth_unpin_preset(loader_.get(), loader_sfont_, bank, program);
    }
    // Made again for the next file of other instruments: its tables of the
    // SoundFont's presets are not small.
    if (loader_pinned_.empty()) {
        loader_.reset();
        loader_settings_.reset();
    }
}

void Synth::SelectHorn() {
    for (int ch = 0; ch < kMidiChannels; ++ch)
        if (ch != kDrumChannel) fluid_synth_program_select(synth_.get(), ch, sfont_id_, 0, kTrumpet);
    fluid_synth_unset_program(synth_.get(), kDrumChannel);
}

// Only a file of its own with other instruments than the horn needs it.
void Synth::StartLoader() {
    FluidErrors errors;  // its failure shows in the pins that follow
    loader_settings_.reset(new_fluid_settings());
    if (!loader_settings_) return;
    fluid_settings_setint(loader_settings_.get(), "synth.dynamic-sample-loading", 1);
    fluid_settings_setint(loader_settings_.get(), "synth.reverb.active", 0);
    fluid_settings_setint(loader_settings_.get(), "synth.chorus.active", 0);
    loader_.reset(new_fluid_synth(loader_settings_.get()));
    // Not selected on its channels: it only loads what is pinned.
    if (loader_) loader_sfont_ = fluid_synth_sfload(loader_.get(), font_.c_str(), 0);
}

std::string Synth::FindSoundFont() { return fluid::FindSoundFont(); }

}  // namespace quobrel::fluid
