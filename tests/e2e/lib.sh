# Helpers for the end-to-end tests: a recorder on the null sink, the program
# under test in its window, clicks, and the stretches of sound heard.
# Needs DISPLAY and PULSE_SERVER (scripts/test.sh starts both).

e2e_lib_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
e2e_work=$(mktemp -d)
e2e_rec_pid= e2e_app_pid= e2e_id=
e2e_cleanup() {
  [ -n "$e2e_app_pid" ] && kill "$e2e_app_pid" 2>/dev/null || true
  [ -n "$e2e_rec_pid" ] && kill "$e2e_rec_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$e2e_work"
}
trap e2e_cleanup EXIT

e2e_require_servers() {
  [ -n "${DISPLAY:-}" ] && [ -n "${PULSE_SERVER:-}" ] && pactl info >/dev/null 2>&1 && return 0
  echo "no X display or sound server: skipped"
  exit 77
}
now() { date +%s.%N; }
fail() {
  echo "FAIL: $*"
  [ -s "$e2e_work/segments" ] && { echo "segments:"; cat "$e2e_work/segments"; }
  [ -s "$e2e_work/stderr" ] && { echo "the program's standard error:"; cat "$e2e_work/stderr"; }
  exit 1
}

# Records what the null sink plays into $e2e_work/rec.raw.
record() {
  rm -f "$e2e_work/rec.raw"
  parecord --latency-msec=10 --device=test.monitor --raw --format=s16le --rate=44100 --channels=2 "$e2e_work/rec.raw" &
  e2e_rec_pid=$!
  local _
  for _ in $(seq 200); do [ -s "$e2e_work/rec.raw" ] && return 0; sleep 0.02; done
  fail "the recorder received nothing"
}
# Stops the recorder and writes the stretches of sound to $e2e_work/segments.
# e2e_rec_seconds and e2e_rec_stopped: the recording's length, and the wall-clock time it ended.
heard() {
  sleep "${1:-0.3}"
  e2e_rec_stopped=$(now)
  kill "$e2e_rec_pid"; wait "$e2e_rec_pid" 2>/dev/null || true; e2e_rec_pid=
  e2e_rec_seconds=$(awk -v n="$(stat -c %s "$e2e_work/rec.raw")" 'BEGIN { printf "%.4f", n / 176400 }')
  "$SEGMENTS" < "$e2e_work/rec.raw" > "$e2e_work/segments"
}

# Starts PROGRAM and waits for its window.
launch() {
  "$1" 2>>"$e2e_work/stderr" &
  e2e_app_pid=$!
  e2e_id=
  local _
  for _ in $(seq 200); do
    e2e_id=$(xdotool search --onlyvisible --name '^Quobrel$' 2>/dev/null | head -1 || true)
    [ -n "$e2e_id" ] && return 0
    sleep 0.02
  done
  fail "the window did not appear"
}
click() { xdotool mousemove --window "$e2e_id" "$1" "$2" click 1; }
play() { click 352 176; }
stop() { click 392 176; }
exit_button() { click 372 200; }
close_box() { "$CLOSE_WINDOW" "$e2e_id"; }
# Selects list row ROW (counted from 0) with the keyboard, from the top.
select_row() {
  local keys=(Home) i
  for ((i = 0; i < $1; ++i)); do keys+=(Down); done
  click 150 177
  xdotool key --window "$e2e_id" "${keys[@]}"
}
# Waits for the program to end: its status in e2e_status, the seconds it took in e2e_took.
await_exit() {
  local t0
  t0=$(now)
  e2e_status=0
  wait "$e2e_app_pid" || e2e_status=$?
  e2e_app_pid=
  e2e_took=$(awk -v a="$t0" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }')
}

# A PulseAudio server of the test's own instead of the shared one, for tests
# that stop, hang or kill it. Its clean-up continues a stopped server first.
e2e_own_pulse() {
  QUOBREL_RUNTIME=$e2e_work/pulse
  mkdir -p "$QUOBREL_RUNTIME"
  . "$e2e_lib_dir/../../scripts/lib/services.sh"
  trap 'kill -CONT "${_quobrel_pulse:-0}" 2>/dev/null || true; stop_services; e2e_cleanup' EXIT
  start_pulse
}

# In the program just launched: plays "Halt" for two seconds, then Exit. The
# program must end with status 0, and have been heard.
play_halt_then_exit() {
  sleep 0.5
  select_row 2   # "Halt"
  sleep 0.2
  play
  sleep 2.0
  exit_button
  await_exit
  heard
  [ "$e2e_status" -eq 0 ] || fail "exit status $e2e_status"
  [ "$(wc -l < "$e2e_work/segments")" -ge 1 ] || fail "nothing was heard"
}
