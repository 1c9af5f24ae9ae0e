#pragma once

#include <string>
#include <utility>

namespace quobrel {

// The outcome of every call that can fail: ok with its value, or a short
// reason for the one caller who reports it.
template <typename T = void>
struct Result {
    bool ok = false;
    std::string reason;
    T value{};

    static Result Ok(T v) { return {true, {}, std::move(v)}; }
    static Result Fail(std::string why) { return {false, std::move(why), T{}}; }
    explicit operator bool() const { return ok; }
};

template <>
struct Result<void> {
    bool ok = true;
    std::string reason;

    static Result Ok() { return {}; }
    static Result Fail(std::string why) { return {false, std::move(why)}; }
    explicit operator bool() const { return ok; }
};

}  // namespace quobrel
