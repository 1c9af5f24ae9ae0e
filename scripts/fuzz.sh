#!/usr/bin/env bash
# Fuzzes the MIDI reader and the media service with libFuzzer for SECONDS
# (default 1800), seeded with the 19 melodies. Inputs that fail are left in
# build-fuzz/artifacts; copy them to tests/fuzz/regressions/. An input counts
# as hung after 10 s: a loaded machine makes a fast one slow (0.2 s inputs took
# over a second at a load average of 70), and a real hang still shows.
#   bash scripts/fuzz.sh [SECONDS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-1800}
build=${QUOBREL_FUZZ_BUILD:-$here/build-fuzz}
. "$here/scripts/lib/deps.sh"
install_packages "${QUOBREL_TEST_PACKAGES[@]}"
echo "==> Building the fuzz target with clang in $build"
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUOBREL_FUZZ=ON -DQUOBREL_TESTS=OFF >/dev/null
cmake --build "$build" --target midi_fuzz melodies >/dev/null
mkdir -p "$build/corpus" "$build/artifacts"
jobs=${QUOBREL_FUZZ_JOBS:-1}
fork=()
[ "$jobs" -gt 1 ] && fork=(-fork="$jobs" -ignore_crashes=0)
echo "==> Fuzzing for $seconds s with $jobs process(es); log in $build/fuzz.log"
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0
status=0
"$build/tests/fuzz/midi_fuzz" "${fork[@]}" "$build/corpus" "$build/program" "$here/tests/fuzz/regressions" \
  -max_total_time="$seconds" -timeout=10 -malloc_limit_mb=64 -rss_limit_mb=2048 \
  -artifact_prefix="$build/artifacts/" -print_final_stats=1 >"$build/fuzz.log" 2>&1 || status=$?
grep -E "^#[0-9]+.*DONE|ERROR|SUMMARY|stat::number_of_executed_units" "$build/fuzz.log" | tail -5 || true
[ "$status" -eq 0 ] || { echo "fuzz: a fault was found (status $status); see $build/fuzz.log and $build/artifacts"; exit 1; }
echo "fuzz: no fault in $seconds s"
