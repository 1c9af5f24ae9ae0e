#include "playback/fluid/fluid_log.h"

#include <fluidsynth.h>

#include <mutex>

namespace quobrel::fluid {

namespace {
thread_local std::string t_last_error;
void CaptureLog(int level, const char* message, void*) {
    if (level <= FLUID_ERR && message) t_last_error = message;
}
}  // namespace

void InstallLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
            fluid_set_log_function(level, CaptureLog, nullptr);
    });
}

std::string& LastError() { return t_last_error; }

}  // namespace quobrel::fluid
