#!/usr/bin/env bash
# The figures: first sound, a hung server, the worst audio block while a file
# is prepared (on a fast and on a slow disk), CPU while playing and idle, peak memory, start-up
# time, and rendering speed against the fluidsynth program.
#
#   bash bench/run.sh [startup]   (startup: only the start-up time)
# Builds in build-bench, and runs the real program under a private Xvfb and
# PulseAudio (a recorder on the null sink keeps it running, as a sound card is).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build-bench
. "$here/scripts/lib/deps.sh"
install_packages "${QUOBREL_TEST_PACKAGES[@]}"
echo "==> Building in $build"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" >/dev/null
program=$build/program/quobrel
soundfont=/usr/share/sounds/sf2/default-GM.sf2

. "$here/scripts/lib/services.sh"
trap stop_services EXIT
start_xvfb
start_pulse
parecord --latency-msec=10 --device=test.monitor --raw /dev/null &
_quobrel_pids+=($!)
sleep 1

ms() { echo "$(( ($(date +%s%N) - $1) / 1000000 ))"; }
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
cpu_percent() {  # PID SECONDS
  local a b
  a=$(ticks "$1"); sleep "$2"; b=$(ticks "$1")
  awk -v a="$a" -v b="$b" -v s="$2" -v hz="$hz" 'BEGIN { printf "%.2f", 100 * (b - a) / hz / s }'
}
window() {
  for _ in $(seq 2000); do
    xdotool search --onlyvisible --name '^Quobrel$' 2>/dev/null | head -1 && return 0
    sleep 0.002
  done
  return 1
}

echo "==> Start-up until the window is mapped, against the same widgets made the plain Qt way (21 runs each, alternating)"
"$build/bench/bench_startup" 21 "$program" "$build/bench/plain_window"
[ "${1:-}" = startup ] && exit 0

echo "==> Play to first sound"
"$build/bench/bench_playback" latency "$build/program/Halt.mid"

echo "==> Play with a sound server that never answers (a second server, stopped with SIGSTOP)"
(
  QUOBREL_RUNTIME=$QUOBREL_RUNTIME/hung
  mkdir -p "$QUOBREL_RUNTIME"
  _quobrel_pids=()
  start_pulse >/dev/null
  kill -STOP "$_quobrel_pulse"
  "$build/bench/bench_playback" hung "$build/program/Halt.mid" 2>/dev/null || true
  kill -CONT "$_quobrel_pulse"
  stop_services
)

echo "==> A 16-instrument file with a drum kit of its own prepared and played during a melody (a null output paced as a sound card)"
"$build/bench/bench_playback" prepare "$build/program/Paradmarsch.mid" "$QUOBREL_RUNTIME"
echo "==> The same, with every open and stat of the SoundFont 20 ms slower, as on a slow or busy disk"
"$build/bench/bench_playback" prepare "$build/program/Paradmarsch.mid" "$QUOBREL_RUNTIME" 20

echo "==> CPU while playing, during a sequence, and idle; peak memory"
"$program" 2>/dev/null &
pid=$!
id=$(window)
sleep 1.5
xdotool mousemove --window "$id" 150 177 click 1
xdotool key --window "$id" Down Down Down Down Down Down Down Down Down Down   # "Paradmarsch"
sleep 0.3
echo "idle_before_cpu_percent $(cpu_percent "$pid" 5)"
xdotool mousemove --window "$id" 352 176 click 1
sleep 1
echo "one_melody_cpu_percent $(cpu_percent "$pid" 10)"
xdotool mousemove --window "$id" 392 176 click 1   # Stop
xdotool mousemove --window "$id" 150 177 click 1
xdotool key --window "$id" Up                      # "Fyra appeller"
sleep 1
xdotool mousemove --window "$id" 352 176 click 1
sleep 0.5
echo "four_appells_cpu_percent $(cpu_percent "$pid" 13.5)"
sleep 2
echo "idle_after_cpu_percent $(cpu_percent "$pid" 10)"
echo "peak_rss_mb $(awk '/VmHWM/ { printf "%.1f", $2 / 1024 }' "/proc/$pid/status")"
xdotool mousemove --window "$id" 372 200 click 1   # Exit
wait "$pid" || true

echo "==> Rendering, 10 times Paradmarsch.mid, against fluidsynth with the same SoundFont"
t=$(date +%s%N)
"$build/bench/bench_playback" render "$build/program/Paradmarsch.mid" 10
ours=$(ms "$t")
files=()
for _ in $(seq 10); do files+=("$build/program/Paradmarsch.mid"); done
t=$(date +%s%N)
fluidsynth -ni -q -R 0 -C 0 -g 0.5 -r 44100 -T raw -F "$QUOBREL_RUNTIME/out.raw" "$soundfont" "${files[@]}" >/dev/null 2>&1
theirs=$(ms "$t")
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "render_ms quobrel %d fluidsynth %d ratio %.2f\n", a, b, b / a }'
