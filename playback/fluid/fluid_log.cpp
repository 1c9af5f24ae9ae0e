#include "playback/fluid/fluid_log.h"

#include <alsa/asoundlib.h>
#include <fluidsynth.h>

#include <mutex>

namespace quobrel::fluid {

namespace {
thread_local std::string t_last_error;
void CaptureLog(int level, const char* message, void*) {
    if (level <= FLUID_ERR && message) t_last_error = message;
}
// The ALSA library writes its own lines to standard error when a device
// cannot be opened; the reason we give is FluidSynth's, so those go unsaid.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}
}  // namespace

void InstallLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
            fluid_set_log_function(level, CaptureLog, nullptr);
        snd_lib_error_set_handler(QuietAlsa);
    });
}

std::string& LastError() { return t_last_error; }

}  // namespace quobrel::fluid
