#pragma once

#include <string>

namespace quobrel::fluid {

// FluidSynth reports through a log; its errors become the reasons we give.
// The last error seen on the calling thread.
void InstallLog();
std::string& LastError();

}  // namespace quobrel::fluid
