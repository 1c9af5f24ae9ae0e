#include <array>

#include "playback/fluid/output.h"

namespace quobrel::fluid {

namespace {
// In the order a desktop prefers them, as FluidSynth's own driver table.
constexpr std::array kOutputs{
    OutputEntry{"pulseaudio", &OpenPulseOutput},
    OutputEntry{"alsa", &OpenDriverOutput},
    OutputEntry{"null", &OpenNullOutput},
    OutputEntry{"file", &OpenFileOutput},
};
}  // namespace

std::span<const OutputEntry> Outputs() { return kOutputs; }

const OutputEntry* FindOutput(const std::string& name) {
    for (const OutputEntry& e : kOutputs)
        if (name == e.name) return &e;
    return nullptr;
}

}  // namespace quobrel::fluid
