#!/usr/bin/env bash
# Installs what is missing, builds Quobrel with its tests, and runs every test:
# the plain build's (in process, and end to end on Xvfb and PulseAudio servers
# of each test's own), the in-process ones again under AddressSanitizer with
# UndefinedBehaviorSanitizer and under ThreadSanitizer, and a minute of fuzzing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${QUOBREL_TEST_BUILD:-$here/build-test}
. "$here/scripts/lib/deps.sh"

install_packages "${QUOBREL_TEST_PACKAGES[@]}"
mkdir -p "$build"
started=$(date +%s)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT

echo "==> A minute of fuzzing in the background (clang build in $build-fuzz; log in $build/fuzz.out)"
QUOBREL_FUZZ_BUILD="$build-fuzz" bash "$here/scripts/fuzz.sh" 60 >"$build/fuzz.out" 2>&1 &
fuzz=$!
pids+=($fuzz)

# The three builds side by side; each one's log is shown only when it fails.
in_process=(unit_tests render_tests soak_tests race_tests fuzz_replay melodies)
build_one() {  # NAME DIR TARGETS CMAKE_OPTIONS...
  local name=$1 dir=$2 targets=$3
  shift 3
  { cmake -S "$here" -B "$dir" -G Ninja "$@" && cmake --build "$dir" $targets; } >"$dir.log" 2>&1 \
    || { echo "==> The $name build failed:"; tail -n 40 "$dir.log"; return 1; }
}
echo "==> Building: plain (warnings are errors) in $build, ASan+UBSan in $build-asan, TSan in $build-tsan"
build_one plain "$build" "" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOBREL_WERROR=ON & b1=$!
build_one ASan+UBSan "$build-asan" "--target ${in_process[*]}" -DCMAKE_BUILD_TYPE=Debug -DQUOBREL_SANITIZE=ON & b2=$!
build_one TSan "$build-tsan" "--target ${in_process[*]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOBREL_TSAN=ON & b3=$!
pids+=($b1 $b2 $b3)
status=0
for b in $b1 $b2 $b3; do wait "$b" || status=1; done
[ "$status" -eq 0 ] || exit 1
echo "    built in $(($(date +%s) - started)) s"

echo "==> The in-process tests under ASan+UBSan and under TSan, side by side"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadly_signal=1
# Of the in-process tests, those whose targets these builds made (not the window's, under Qt).
sanitized=(-L quick -E '_NOT_BUILT$|^widget[.]' -j "$(nproc)" --output-on-failure)
ctest --test-dir "$build-asan" "${sanitized[@]}" >"$build-asan/ctest.log" 2>&1 & s1=$!
ctest --test-dir "$build-tsan" "${sanitized[@]}" >"$build-tsan/ctest.log" 2>&1 & s2=$!
pids+=($s1 $s2)
# A failure here does not stop the rest: every part runs, and the end names
# what failed.
failed=()
failures() { grep -A 1000 'tests FAILED:' "$1" | grep -cE '^[[:space:]]+[0-9]+ - ' || true; }
for s in "$s1:$build-asan" "$s2:$build-tsan"; do
  if wait "${s%%:*}"; then
    grep -E "tests passed" "${s#*:}/ctest.log" | sed "s|^|    $(basename "${s#*:}"): |"
  else
    echo "==> Failed in ${s#*:}:"; grep -v " Passed " "${s#*:}/ctest.log" | tail -n 60
    failed+=("$(basename "${s#*:}") ($(failures "${s#*:}/ctest.log") tests)")
  fi
done

echo "==> Every test of the plain build, side by side"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" | tee "$build/ctest.log" ||
  failed+=("$(basename "$build") ($(failures "$build/ctest.log") tests)")

echo "==> The fuzzing run"
if wait "$fuzz"; then
  grep -E "^fuzz:" "$build/fuzz.out"
else
  cat "$build/fuzz.out"
  failed+=("fuzzing")
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "==> FAILED after $(($(date +%s) - started)) s: ${failed[*]}"
  exit 1
fi
echo "==> All tests passed in $(($(date +%s) - started)) s"
