#!/usr/bin/env bash
# The real program under Xvfb, heard through a PulseAudio null sink:
# Play on "Halt" is heard and Stop silences it within 50 ms; "Tre appeller"
# is heard three times back to back; Exit during a melody silences it and
# ends the program at once, with status 0.
#
#   sound_test.sh PROGRAM SEGMENTS_TOOL
# Needs DISPLAY and PULSE_SERVER (scripts/test.sh starts both); skips without.
set -euo pipefail
program=$1
segments=$2
[ -n "${DISPLAY:-}" ] && [ -n "${PULSE_SERVER:-}" ] && pactl info >/dev/null 2>&1 || {
  echo "no X display or sound server: skipped"
  exit 77
}

work=$(mktemp -d)
rec_pid= app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$rec_pid" ] && kill "$rec_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
now() { date +%s.%N; }
fail() { echo "FAIL: $*"; echo "segments:"; cat "$work/segments" 2>/dev/null || true; exit 1; }

parecord --latency-msec=10 --device=test.monitor --raw --format=s16le --rate=44100 --channels=2 "$work/rec.raw" &
rec_pid=$!
for _ in $(seq 200); do [ -s "$work/rec.raw" ] && break; sleep 0.02; done
[ -s "$work/rec.raw" ] || fail "the recorder received nothing"

"$program" 2>"$work/stderr" &
app_pid=$!
id=
for _ in $(seq 100); do
  id=$(xdotool search --name '^Quobrel$' 2>/dev/null | head -1 || true)
  [ -n "$id" ] && break
  sleep 0.05
done
[ -n "$id" ] || fail "the window did not appear"
sleep 0.5
click() { xdotool mousemove --window "$id" "$1" "$2" click 1; }
play() { click 352 176; }
stop() { click 392 176; }

click 150 177               # row 1, "Marsch framåt"
xdotool key --window "$id" Down Down   # row 3, "Halt"
sleep 0.2
play; t_play1=$(now)
sleep 1.5
stop; t_stop1=$(now)
sleep 1.0
click 150 177               # the list again: "Halt" is the row it shows
xdotool key --window "$id" Down Down Down Down Down Down   # row 9, "Tre appeller"
sleep 0.2
play; t_play2=$(now)
sleep 12.5
click 150 177
xdotool key --window "$id" Down Down   # row 11, "Paradmarsch"
sleep 0.2
play; t_play3=$(now)
sleep 1.0
click 372 200; t_exit=$(now)   # Exit, during the melody
status=0
wait "$app_pid" || status=$?
t_gone=$(now)
app_pid=
sleep 0.5
kill "$rec_pid"; wait "$rec_pid" 2>/dev/null || true; rec_pid=

[ "$status" -eq 0 ] || fail "exit status $status"
"$segments" < "$work/rec.raw" > "$work/segments"
echo "segments (s):"; cat "$work/segments"

awk -v p1="$t_play1" -v s1="$t_stop1" -v p2="$t_play2" -v p3="$t_play3" -v ex="$t_exit" -v gone="$t_gone" '
  { start[NR] = $1; end[NR] = $2 }
  END {
    bad = 0
    if (NR != 5) { printf "expected 5 stretches of sound (Halt, 3 appells, Paradmarsch), heard %d\n", NR; exit 1 }
    offset = start[1] - p1                       # the recording clock against the wall clock
    heard = end[1] - start[1]; pressed = s1 - p1
    printf "Halt: heard %.3f s for %.3f s between Play and Stop\n", heard, pressed
    if (heard - pressed > 0.050) { print "Stop took more than 50 ms to silence"; bad = 1 }
    if (pressed - heard > 0.100) { print "Halt fell silent before Stop"; bad = 1 }
    late = start[2] - offset - p2
    printf "Tre appeller: first sound %.3f s after Play, relative to Halt\n", late
    if (late > 0.05 || late < -0.05) { print "the sequence started late"; bad = 1 }
    for (i = 3; i <= 4; ++i) {
      gap = start[i] - start[i-1]
      printf "appell %d starts %.3f s after appell %d\n", i - 1, gap, i - 2
      if (gap < 3.60 || gap > 3.70) { print "not back to back"; bad = 1 }
    }
    after = end[5] - offset - ex
    printf "Paradmarsch fell silent %.3f s after Exit; the process was gone %.3f s after Exit\n", after, gone - ex
    if (after > 0.05) { print "the sound went on after Exit"; bad = 1 }
    if (gone - ex > 0.5) { print "exit took more than 500 ms"; bad = 1 }
    exit bad
  }' "$work/segments" || fail "see above"
echo "PASS"
