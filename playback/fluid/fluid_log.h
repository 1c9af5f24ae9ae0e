#pragma once

#include <string>

namespace quobrel::fluid {

// FluidSynth reports through a log; its errors become the reasons we give.
// The last error seen on the calling thread. The ALSA library's own messages are silenced.
void InstallLog();
std::string& LastError();

}  // namespace quobrel::fluid
