#pragma once

#include <string>

namespace quobrel::fluid {

// FluidSynth reports its failures through a log. While a FluidErrors lives on
// a thread, the errors and panics FluidSynth logs on that thread are kept, to
// become the reason given for the call that failed. On every other thread
// (the audio thread above all) they are dropped at once: nothing is kept or
// allocated, though FluidSynth itself formats an error or panic line (with
// vsnprintf, into a buffer on its stack) before it hands it over, on whatever
// thread logs it. Its warnings, information and debug lines are never
// formatted at all. The ALSA library's own messages are silenced, and so are
// the SoundFont library's on such a thread: the reason given is FluidSynth's.
class FluidErrors {
public:
    FluidErrors();
    ~FluidErrors();
    FluidErrors(const FluidErrors&) = delete;
    FluidErrors& operator=(const FluidErrors&) = delete;

    // The last error logged on this thread since this began, or "".
    const std::string& last() const { return last_; }
    // "" or ": " followed by the last error, to end a reason with.
    std::string detail() const { return last_.empty() ? std::string() : ": " + last_; }

    // The log's own: an error FluidSynth logged on this thread.
    void Keep(const char* message) { last_ = message; }

private:
    FluidErrors* outer_;
    std::string last_;
};

// Installs the log functions; FluidErrors and the synthesizer do it too.
void InstallFluidLog();

}  // namespace quobrel::fluid
