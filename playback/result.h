#pragma once

#include <cassert>
#include <cstdint>
#include <optional>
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
    kEngineLoading,   // the sound engine was still loading when a Play had waited as long as an open may
    kOther,
};

// The outcome of every call that can fail: ok with its value, or what went
// wrong and a short reason, for the one caller who reports it. There is no
// default: each is made by Ok or Fail. Its value is read only once it has
// been checked to be ok (debug builds assert it).
template <typename T = void>
class [[nodiscard]] Result {
public:
    static Result Ok(T value) { return Result(std::move(value)); }
    static Result Fail(Problem problem, std::string why) { return Result(problem, std::move(why)); }
    static Result Fail(std::string why) { return Fail(Problem::kOther, std::move(why)); }
    // The same failure, for a caller whose result holds another type.
    template <typename U>
    static Result From(const Result<U>& failed) {
        assert(!failed.ok());
        return Fail(failed.problem(), failed.reason());
    }

    bool ok() const {
        checked_ = true;
        return value_.has_value();
    }
    explicit operator bool() const { return ok(); }
    T& value() & { return Checked(), *value_; }
    const T& value() const& { return Checked(), *value_; }
    T&& value() && { return Checked(), std::move(*value_); }
    // kNone and "" when ok.
    Problem problem() const { return problem_; }
    const std::string& reason() const { return reason_; }

private:
    explicit Result(T value) : value_(std::move(value)) {}
    Result(Problem problem, std::string why) : problem_(problem), reason_(std::move(why)) {}
    void Checked() const { assert(checked_ && value_.has_value() && "a Result's value read unchecked, or a failure's"); }

    std::optional<T> value_;
    Problem problem_ = Problem::kNone;
    std::string reason_;
    mutable bool checked_ = false;
};

template <>
class [[nodiscard]] Result<void> {
public:
    static Result Ok() { return Result(Problem::kNone, {}); }
    static Result Fail(Problem problem, std::string why) { return Result(problem, std::move(why), false); }
    static Result Fail(std::string why) { return Fail(Problem::kOther, std::move(why)); }
    template <typename U>
    static Result From(const Result<U>& failed) {
        assert(!failed.ok());
        return Fail(failed.problem(), failed.reason());
    }

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    Problem problem() const { return problem_; }
    const std::string& reason() const { return reason_; }

private:
    Result(Problem problem, std::string why, bool ok = true) : ok_(ok), problem_(problem), reason_(std::move(why)) {}

    bool ok_;
    Problem problem_;
    std::string reason_;
};

}  // namespace quobrel
