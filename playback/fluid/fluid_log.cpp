#include "playback/fluid/fluid_log.h"

#include <alsa/asoundlib.h>
#include <fluidsynth.h>
#include <glib.h>

#include <mutex>

namespace quobrel::fluid {

namespace {
thread_local FluidErrors* t_errors = nullptr;

void OnError(int, const char* message, void*) {
    if (t_errors && message) t_errors->Keep(message);
}
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}
// The SoundFont library FluidSynth reads with (libinstpatch) asserts in
// GLib's default domain on a damaged file: on a thread that reports the
// failure itself, that line goes unsaid.
void QuietSoundFontLibrary(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
    if (!t_errors) g_log_default_handler(domain, level, message, data);
}
}  // namespace

void InstallFluidLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        fluid_set_log_function(FLUID_PANIC, OnError, nullptr);
        fluid_set_log_function(FLUID_ERR, OnError, nullptr);
        // Without a function FluidSynth does not even format the line: the
        // audio thread selects presets, which logs at the debug level.
        for (int level : {FLUID_WARN, FLUID_INFO, FLUID_DBG}) fluid_set_log_function(level, nullptr, nullptr);
        snd_lib_error_set_handler(QuietAlsa);
        g_log_set_handler(nullptr, static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                          QuietSoundFontLibrary, nullptr);
    });
}

FluidErrors::FluidErrors() : outer_(t_errors) {
    InstallFluidLog();
    t_errors = this;
}

FluidErrors::~FluidErrors() { t_errors = outer_; }

}  // namespace quobrel::fluid
