#!/usr/bin/env bash
# The edit-compile-test loop: builds in build/ (warnings are errors) and runs
# every in-process test (the ctest label "quick"); no display or sound server
# needed. scripts/test.sh installs the packages and runs everything.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${QUOBREL_QUICK_BUILD:-$here/build}
# A tree scripts/run.sh made has no tests: configure it with them.
grep -qx 'QUOBREL_TESTS:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null &&
  grep -qx 'QUOBREL_WERROR:BOOL=ON' "$build/CMakeCache.txt" && [ -f "$build/build.ninja" ] ||
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOBREL_TESTS=ON -DQUOBREL_WERROR=ON >/dev/null
cmake --build "$build"
ctest --test-dir "$build" -L quick -j "$(nproc)" --output-on-failure --no-tests=error | grep -Ev ' Passed |^ +Start '
