#!/usr/bin/env bash
# A user's own signal file, in the user's data folder of the test's own
# ($XDG_DATA_HOME/quobrel/) and named in another letter case, is played in
# place of the shipped one: "Halt" is heard for the half second of the user's
# file, not the two seconds or more of the shipped melody. "Eld", which that
# folder does not hold, still plays from the program's folder.
#
#   user_files_test.sh PROGRAM SEGMENTS_TOOL
set -euo pipefail
PROGRAM=$1 SEGMENTS=$2
. "$(dirname "$0")/lib.sh"
e2e_start_servers

E2E_DATA_HOME=$e2e_work/mine
mkdir -p "$E2E_DATA_HOME/quobrel"
# One trumpet note of 0.5 s (96 ticks a crotchet at 120 a minute).
midi '\0\140' '\0\300\070\0\220\110\144\140\200\110\0\0\377\57\0' >"$E2E_DATA_HOME/quobrel/halt.MID"

record
launch "$PROGRAM"
sleep 0.5
select_row 2   # "Halt"
play
sleep 2.5
select_row 3   # "Eld"
play
sleep 1.0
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
    halt = end[1] - start[1]
    printf "Halt: heard for %.3f s\n", halt
    if (halt < 0.3 || halt > 1.3) { print "not the user'\''s half-second file"; exit 1 }
    if (end[2] - start[2] < 0.8) { print "Eld was cut short"; exit 1 }
  }' "$e2e_work/segments" || fail "see above"
echo "PASS"
