#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace quobrel {

// What went wrong, for a caller who tells the user in words of its own; the
// reason beside it is the detail, in the libraries' English.
enum class Problem : std::uint8_t {
    kNone,
    kFileMissing,       // nothing at the path
    kFileLinkBroken,    // a symbolic link to nothing
    kFileIsFolder,
    kFileNotRegular,    // a FIFO, a device
    kFileNoPermission,
    kFileUnreadable,    // another error while opening or reading it
    kFileTooLarge,      // more bytes, events or time than any horn signal
    kNotMidi,           // not a Standard MIDI File that can be played
    kNoSoundFont,     // no General MIDI SoundFont, or it cannot be loaded
    kInstrument,      // an instrument the file selects cannot be loaded
    kNoOutput,        // no sound output could be opened
    kOutputStopped,   // the sound output died or stopped answering while it played
    kNoEngine,        // the sound engine itself cannot be loaded
    kOther,
};

// The outcome of every call that can fail: ok with its value, or what went
// wrong and a short reason, for the one caller who reports it.
template <typename T = void>
struct [[nodiscard]] Result {
    bool ok = false;
    std::string reason;
    T value{};
    Problem problem = Problem::kNone;

    static Result Ok(T v) { return {true, {}, std::move(v), Problem::kNone}; }
    static Result Fail(Problem problem, std::string why) { return {false, std::move(why), T{}, problem}; }
    static Result Fail(std::string why) { return Fail(Problem::kOther, std::move(why)); }
    // The same failure, for a caller whose result holds another type.
    template <typename U>
    static Result From(const Result<U>& failed) { return Fail(failed.problem, failed.reason); }
    explicit operator bool() const { return ok; }
};

template <>
struct [[nodiscard]] Result<void> {
    bool ok = true;
    std::string reason;
    Problem problem = Problem::kNone;

    static Result Ok() { return {}; }
    static Result Fail(Problem problem, std::string why) { return {false, std::move(why), problem}; }
    static Result Fail(std::string why) { return Fail(Problem::kOther, std::move(why)); }
    template <typename U>
    static Result From(const Result<U>& failed) { return Fail(failed.problem, failed.reason); }
    explicit operator bool() const { return ok; }
};

}  // namespace quobrel
