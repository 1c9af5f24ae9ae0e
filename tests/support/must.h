#pragma once

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "playback/result.h"

namespace quobrel::testing {

// The value of a result that cannot fail here: a test or a benchmark that
// finds it failed ends at once, saying why.
template <typename T>
T Must(Result<T> result) {
    if (!result) {
        std::fprintf(stderr, "unexpected failure: %s\n", result.reason().c_str());
        std::abort();
    }
    return std::move(result).value();
}

}  // namespace quobrel::testing
