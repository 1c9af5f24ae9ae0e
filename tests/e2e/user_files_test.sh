#!/usr/bin/env bash
# A user's own signal files, in the user's data folder of the test's own
# ($XDG_DATA_HOME/quobrel/), are played in place of the shipped ones: one
# named in another letter case ("halt.MID", heard for its half second, not the
# four of the shipped melody), and one stored under its name decomposed, as
# macOS writes it ("Marsch_frama" + U+030A + "t.mid", heard for its second, not
# the five shipped). "Eld", which that folder does not hold, still plays from
# the program's folder.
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
# And of 1 s.
midi '\0\140' '\0\300\070\0\220\110\144\201\100\200\110\0\0\377\57\0' >"$E2E_DATA_HOME/quobrel/"$'Marsch_frama\xcc\x8at.mid'

record
launch "$PROGRAM"
sleep 0.5
select_row 0   # "Marsch framåt"
play
sleep 2.0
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
    if (NR != 3) { printf "expected 3 stretches of sound (Marsch framåt, Halt, Eld), heard %d\n", NR; exit 1 }
    marsch = end[1] - start[1]; halt = end[2] - start[2]
    printf "Marsch framåt: heard for %.3f s; Halt: %.3f s\n", marsch, halt
    if (marsch < 0.8 || marsch > 1.8) { print "not the user'\''s one-second file under its decomposed name"; exit 1 }
    if (halt < 0.3 || halt > 1.3) { print "not the user'\''s half-second file"; exit 1 }
    if (end[3] - start[3] < 0.8) { print "Eld was cut short"; exit 1 }
  }' "$e2e_work/segments" || fail "see above"
echo "PASS"
