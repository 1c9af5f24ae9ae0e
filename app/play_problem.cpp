#include "app/play_problem.h"

namespace quobrel {

namespace {

std::string Why(const std::string& file, Problem problem) {
    switch (problem) {
        case Problem::kFileMissing: return "filen " + file + " finns inte";
        case Problem::kFileLinkBroken: return file + " är en länk till en fil som inte finns";
        case Problem::kFileIsFolder: return file + " är en mapp, inte en fil";
        case Problem::kFileNotRegular: return file + " är ingen vanlig fil";
        case Problem::kFileNoPermission: return "du har inte behörighet att läsa filen " + file;
        case Problem::kFileUnreadable: return "filen " + file + " går inte att läsa";
        case Problem::kFileTooLarge: return "filen " + file + " är för stor för en signal (högst 4 MB och en timme)";
        case Problem::kNotMidi: return "filen " + file + " är ingen MIDI-fil som går att spela";
        case Problem::kNoSoundFont:
            return "ingen General MIDI-ljudbank kan läsas in (installera paketet fluid-soundfont-gm)";
        case Problem::kInstrument: return "ett instrument som filen använder kan inte läsas in från ljudbanken";
        case Problem::kNoOutput:
            return "ingen ljudutgång kan öppnas (kontrollera att PipeWire eller PulseAudio är igång)";
        case Problem::kOutputStopped: return "ljudutgången slutade svara medan melodin spelades";
        case Problem::kNoEngine: return "programmets ljudmotor kan inte läsas in (installera om programmet)";
        case Problem::kEngineLoading:
            return "programmets ljudmotor har ännu inte hunnit läsas in, kanske från en långsam disk; försök igen om en stund";
        case Problem::kNone:
        case Problem::kOther: break;
    }
    return "ett oväntat fel inträffade";
}

}  // namespace

std::string PlayProblemText(std::string_view signal, const std::string& file, Problem problem) {
    return "Kan inte spela ”" + std::string(signal) + "”: " + Why(file, problem) + ".";
}

}  // namespace quobrel
