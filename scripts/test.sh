#!/usr/bin/env bash
# Installs what is missing, builds Quobrel with its tests, and runs every test.
# The end-to-end tests get a private Xvfb and PulseAudio, stopped afterwards.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${QUOBREL_TEST_BUILD:-$here/build-test}
. "$here/scripts/lib/deps.sh"

install_packages "${QUOBREL_TEST_PACKAGES[@]}"

echo "==> Configuring and building in $build (warnings are errors)"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOBREL_WERROR=ON >/dev/null
cmake --build "$build"

echo "==> Building the behaviour tests with AddressSanitizer and UndefinedBehaviorSanitizer in $build-asan"
cmake -S "$here" -B "$build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUOBREL_SANITIZE=ON >/dev/null
cmake --build "$build-asan" --target unit_tests render_tests soak_tests fuzz_replay melodies
echo "==> Running them: behaviour, offline rendering, the 10,000-event soak, the fuzz regressions"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for t in unit_tests render_tests soak_tests; do
  "$build-asan/tests/$t" --gtest_brief=1 2>&1 | grep -v '^quobrel: cannot play' | tail -n 3
  [ "${PIPESTATUS[0]}" -eq 0 ] || { echo "==> $t failed under the sanitizers"; exit 1; }
done
"$build-asan/tests/fuzz_replay" "$here/tests/fuzz/regressions" "$build-asan/program"

echo "==> A short fuzzing run (60 s)"
QUOBREL_FUZZ_BUILD="$build-fuzz" bash "$here/scripts/fuzz.sh" 60

. "$here/scripts/lib/services.sh"
trap stop_services EXIT
echo "==> Starting a private Xvfb and PulseAudio for the end-to-end tests"
start_xvfb
start_pulse

echo "==> Running the tests"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
