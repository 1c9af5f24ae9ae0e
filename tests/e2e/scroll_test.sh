#!/usr/bin/env bash
# The wheel and the scroll bar's arrow over the one-row list select the signal
# they show, and Play plays that one. The user's own files give three
# neighbouring rows lengths of their own (Halt 0.5 s, Eld 2 s; the shipped
# melodies all last more than 3 s), so the length heard tells the row played.
#
#   scroll_test.sh PROGRAM SEGMENTS_TOOL
set -euo pipefail
PROGRAM=$1 SEGMENTS=$2
. "$(dirname "$0")/lib.sh"
e2e_start_servers

E2E_DATA_HOME=$e2e_work/mine
mkdir -p "$E2E_DATA_HOME/quobrel"
# One trumpet note of 0.5 s and of 2 s (96 ticks a crotchet at 120 a minute).
midi '\0\140' '\0\300\070\0\220\110\144\140\200\110\0\0\377\57\0' >"$E2E_DATA_HOME/quobrel/Halt.mid"
midi '\0\140' '\0\300\070\0\220\110\144\203\000\200\110\0\0\377\57\0' >"$E2E_DATA_HOME/quobrel/Eld.mid"
wheel() {  # BUTTON (4 up, 5 down) NOTCHES
  local i
  for ((i = 0; i < $2; ++i)); do xdotool mousemove --window "$e2e_id" 150 177 click "$1"; sleep 0.05; done
}

record
launch "$PROGRAM"
sleep 0.5
click 150 177   # selects the row shown, "Marsch framåt"
wheel 5 3       # to "Eld"
wheel 4 1       # back to "Halt"
sleep 0.2
play
sleep 1.5
click 321 181   # the scroll bar's down arrow: "Eld"
sleep 0.2
play
sleep 3.0
exit_button
await_exit
heard
[ "$e2e_status" -eq 0 ] || fail "exit status $e2e_status"
grep -q . "$e2e_work/stderr" && fail "the program complained"
echo "segments (s):"; cat "$e2e_work/segments"
awk '
  { start[NR] = $1; end[NR] = $2 }
  END {
    if (NR != 2) { printf "expected 2 stretches of sound (Halt, Eld), heard %d\n", NR; exit 1 }
    halt = end[1] - start[1]; eld = end[2] - start[2]
    printf "after the wheel: %.3f s; after the arrow: %.3f s\n", halt, eld
    if (halt < 0.3 || halt > 1.3) { print "the wheel did not select Halt"; exit 1 }
    if (eld < 1.8 || eld > 2.8) { print "the arrow did not select Eld"; exit 1 }
  }' "$e2e_work/segments" || fail "see above"
echo "PASS"
