#include "playback/fluid/fluid_log.h"

#include <alsa/asoundlib.h>
#include <fluidsynth.h>

#include <mutex>

namespace quobrel::fluid {

namespace {
thread_local FluidErrors* t_errors = nullptr;

void OnError(int, const char* message, void*) {
    if (t_errors && message) t_errors->Keep(message);
}
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}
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
    });
}

FluidErrors::FluidErrors() : outer_(t_errors) {
    InstallFluidLog();
    t_errors = this;
}

FluidErrors::~FluidErrors() { t_errors = outer_; }

}  // namespace quobrel::fluid
