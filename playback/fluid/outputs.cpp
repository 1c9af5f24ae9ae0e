#include "playback/fluid/output.h"

namespace quobrel::fluid {

OutputFactory NamedOutputs(std::vector<std::string> names) {
    // A prepare is for the sound server that needs one; the others open at the Play.
    return [names = std::move(names)](const OutputRequest& request) -> Result<std::unique_ptr<Output>> {
        if (request.prepare && (names.empty() || names.front() != "pulseaudio"))
            return Result<std::unique_ptr<Output>>::Fail(Problem::kNoOutput, "no output to prepare");
        std::string reasons;
        for (const std::string& name : names) {
            OpenAttempt attempt = name == "pulseaudio" ? OpenPulseOutput(request) : OpenDriverOutput(name, request);
            if (attempt.output || attempt.declined) return std::move(attempt.output);
            reasons += (reasons.empty() ? "" : "; ") + name + ": " + attempt.output.reason();
            if (attempt.hung || request.cancel->load()) break;
        }
        return Result<std::unique_ptr<Output>>::Fail(Problem::kNoOutput, "no sound output (" + reasons + ")");
    };
}

}  // namespace quobrel::fluid
