#!/usr/bin/env bash
# The figures: first sound and Stop to silence (on PulseAudio and on PipeWire),
# a hung server, the worst audio block while a file is prepared (on a fast and
# on a slow disk), CPU while playing and idle (after a Stop too), peak memory,
# Exit during a melody to the process gone and to silence,
# the gaps between the repetitions of an appell call (idle and with every core
# busy), start-up time, rendering speed against the fluidsynth program, and
# the whole cost of playing (player and sound server) against fluidsynth and
# timidity on both servers.
#
#   bash bench/run.sh [startup|cost|gaps|exit|cli|underruns]   (only the start-up time, the whole cost, the
#   gaps of a call, the Exit figures, --play and --export against the window and fluidsynth, or the
#   underruns with every core busy)
#   BENCH_BASELINE=OTHER_BUILD/program/quobrel bash bench/run.sh cost   (another build in the same rounds)
# Builds in build-bench, and runs the real program under a private Xvfb and
# PulseAudio (a recorder on the null sink keeps it running, as a sound card is;
# without one, PulseAudio's null sink holds a new stream for up to 2 s).
# BENCH_ROUNDS: rounds of the whole cost (7).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build-bench
. "$here/scripts/lib/deps.sh"
install_packages "${QUOBREL_BENCH_PACKAGES[@]}"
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
# Starts the program, waits for its sound engine, and selects list row ROW
# (from 0); sets pid and id (its window).
launch_at_row() {
  local keys=(Home) i
  for ((i = 0; i < $1; ++i)); do keys+=(Down); done
  "$program" 2>/dev/null &
  pid=$!
  id=$(window)
  sleep 1.5
  xdotool mousemove --window "$id" 150 177 click 1
  xdotool key --window "$id" "${keys[@]}"
  sleep 0.3
}

# How late each repetition of "Fyra appeller" starts after the one before has
# reached its end, heard on the null sink's monitor (its own clock).
appell=$("$build/bench/bench_playback" duration "$build/program/Appell.mid")
appell_gaps() {  # RUNS
  local r rec=$QUOBREL_RUNTIME/appells.raw
  : >"$QUOBREL_RUNTIME/gaps"
  for ((r = 0; r < $1; ++r)); do
    parecord --latency-msec=10 --device=test.monitor --raw --format=s16le --rate=44100 --channels=2 "$rec" &
    local rec_pid=$!
    launch_at_row 9   # "Fyra appeller"
    xdotool mousemove --window "$id" 352 176 click 1
    sleep "$(awk -v d="$appell" 'BEGIN { print 4 * d + 0.8 }')"
    xdotool mousemove --window "$id" 372 200 click 1   # Exit
    wait "$pid" || true
    kill "$rec_pid"; wait "$rec_pid" 2>/dev/null || true
    "$build/tests/segments" <"$rec" | awk -v d="$appell" '
      { start[NR] = $1 } END { if (NR != 4) { print "bench: heard " NR " stretches, not 4 appells" > "/dev/stderr"; exit }
                               for (i = 2; i <= 4; ++i) printf "%.1f\n", 1000 * (start[i] - start[i - 1] - d) }' >>"$QUOBREL_RUNTIME/gaps"
  done
  sort -n "$QUOBREL_RUNTIME/gaps" | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "none"; exit }
    printf "median %.1f min %.1f max %.1f (n = %d)\n", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2, v[1], v[NR], NR }'
}
appell_gap_figures() {
  echo "==> The gap between repetitions of \"Fyra appeller\": how late each starts after the one before ended (ms; goal: at most 25 under load)"
  echo "appell_gap_ms idle $(appell_gaps 3)"
  local cores stress
  cores=$(nproc)
  stress-ng --cpu "$cores" --timeout 60s --quiet &
  stress=$!
  sleep 1
  echo "appell_gap_ms every_core_busy $(appell_gaps 2) ($cores busy loops of stress-ng)"
  kill "$stress" 2>/dev/null || true
  wait "$stress" 2>/dev/null || true
}

exit_figures() {
  echo "==> Exit during a melody: from the click to the process gone, and to silence on the null sink's monitor (ms; 5 runs)"
  local exits=() silences=() rec rec_pid t stopped
  for _ in 1 2 3 4 5; do
    rec=$QUOBREL_RUNTIME/exit.raw
    parecord --latency-msec=10 --device=test.monitor --raw --format=s16le --rate=44100 --channels=2 "$rec" &
    rec_pid=$!
    launch_at_row 10   # "Paradmarsch"
    xdotool mousemove --window "$id" 352 176 click 1
    sleep 1
    t=$(date +%s%N)
    xdotool mousemove --window "$id" 372 200 click 1   # Exit
    wait "$pid" || true
    exits+=("$(ms "$t")")
    sleep 0.3
    stopped=$(date +%s%N)
    kill "$rec_pid"; wait "$rec_pid" 2>/dev/null || true
    # The click on the recording's clock, counted back from its end.
    silences+=("$("$build/tests/segments" <"$rec" | awk -v n="$(stat -c %s "$rec")" -v t="$t" -v s="$stopped" '
      END { printf "%d", 1000 * ($2 - (n / 176400 - (s - t) / 1e9)) }')")
  done
  summary() { sort -n | awk '{ v[NR] = $1 } END { printf "median %d max %d (n = %d)\n", v[int((NR + 1) / 2)], v[NR], NR }'; }
  echo "exit_to_gone_ms $(printf '%s\n' "${exits[@]}" | summary)"
  echo "exit_to_silence_ms $(printf '%s\n' "${silences[@]}" | summary)"
}

# How often the sound server ran out of Paradmarsch while every core was
# busy: the audio thread as it asks to be scheduled, and put back to normal
# priority by the benchmark itself.
underrun_figures() {
  local cores stress
  cores=$(nproc)
  echo "==> Underruns while Paradmarsch plays twice with every core busy ($cores busy loops of stress-ng)"
  stress-ng --cpu "$cores" --timeout 300s --quiet &
  stress=$!
  sleep 1
  echo "underruns_every_core_busy as_asked $("$build/bench/bench_playback" underruns "$build/program/Paradmarsch.mid" 2)"
  echo "underruns_every_core_busy normal_priority $("$build/bench/bench_playback" underruns "$build/program/Paradmarsch.mid" 2 normal)"
  kill "$stress" 2>/dev/null || true
  wait "$stress" 2>/dev/null || true
}

whole_cost() {
  echo "==> The whole cost of playing: the player and the sound server, against fluidsynth and timidity at their defaults"
  echo "    and at our queue and our work (fluidsynth -z 2048 -R 0 -C 0; timidity dry, and dry with -B 2,8); first sound and Stop"
  echo "    of each, by a recorder on the monitor (PulseAudio, then PipeWire's PulseAudio service)"
  bash "$here/bench/whole_cost.sh" "$build" pulse "${BENCH_ROUNDS:-7}"
  bash "$here/bench/whole_cost.sh" "$build" pipewire "${BENCH_ROUNDS:-7}"
}
command_line() { bash "$here/bench/command_line.sh" "$build" "${BENCH_ROUNDS:-5}"; }
if [ "${1:-}" = cli ]; then command_line; exit 0; fi
if [ "${1:-}" = cost ]; then whole_cost; exit 0; fi
if [ "${1:-}" = gaps ]; then appell_gap_figures; exit 0; fi
if [ "${1:-}" = exit ]; then exit_figures; exit 0; fi
if [ "${1:-}" = underruns ]; then underrun_figures; exit 0; fi

echo "==> Start-up until the window is mapped, against the same widgets made the plain Qt way (20 runs each, in ABBA order,"
echo "    on a session bus of their own)"
(
  QUOBREL_RUNTIME=$QUOBREL_RUNTIME/bus
  mkdir -p "$QUOBREL_RUNTIME"
  _quobrel_pids=()
  start_session_bus
  "$build/bench/bench_startup" 20 "$program" "$build/bench/plain_window"
  stop_services
)
[ "${1:-}" = startup ] && exit 0

echo "==> Play to first sound, and Stop to silence (PulseAudio)"
"$build/bench/bench_playback" latency "$build/program/Halt.mid"
echo "==> The same on PipeWire's PulseAudio service (no recorder: it would set the graph's quantum;"
echo "    PipeWire's own clock leaves out the quantum in flight, up to 5.3 ms at this stream's 256 frames)"
(
  QUOBREL_RUNTIME=$QUOBREL_RUNTIME/pipewire
  mkdir -p "$QUOBREL_RUNTIME"
  _quobrel_pids=()
  start_pipewire >/dev/null
  "$build/bench/bench_playback" latency "$build/program/Halt.mid" | sed 's/^/pipewire_/'
  stop_services
)
# PulseAudio's own account is exact, so bench_playback's figures tell it there;
# a monitor of 2 ms would also lower its sink's latency.
echo "==> A write at the read position on PipeWire, which does not rewind: heard at once? (a tone, then silence written over it, the graph's quantum set to 256, 512 and 1024 frames)"
(
  QUOBREL_RUNTIME=$QUOBREL_RUNTIME/pipewire
  mkdir -p "$QUOBREL_RUNTIME"
  _quobrel_pids=()
  start_pipewire >/dev/null
  for quantum in 256 512 1024; do
    XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR PIPEWIRE_RUNTIME_DIR=$XDG_RUNTIME_DIR \
      pw-metadata -n settings 0 clock.force-quantum "$quantum" >/dev/null
    "$build/bench/bench_read_position" 60 20 48000 | sed "s/^/pipewire_quantum_${quantum}_/"
  done
  stop_services
)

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
launch_at_row 10   # "Paradmarsch"
echo "idle_before_cpu_percent $(cpu_percent "$pid" 5)"
xdotool mousemove --window "$id" 352 176 click 1
sleep 1
echo "one_melody_cpu_percent $(cpu_percent "$pid" 10)"
xdotool mousemove --window "$id" 392 176 click 1   # Stop
sleep 1
# The watch goes on ticking after a Stop, finding the position short of the end.
echo "idle_after_stop_cpu_percent $(cpu_percent "$pid" 5)"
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

exit_figures

appell_gap_figures
underrun_figures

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

command_line

whole_cost
