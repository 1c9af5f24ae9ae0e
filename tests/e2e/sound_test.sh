#!/usr/bin/env bash
# The real program under Xvfb, heard through a PulseAudio null sink:
# Play on "Halt" is heard and Stop cuts it short; "Tre appeller" is heard
# three times, one after another, each whole; Exit during a melody silences
# it and ends the program at once, with status 0. How soon Stop silences and
# how closely the appells follow each other depend on the machine's load:
# bench/run.sh measures them.
#
#   sound_test.sh PROGRAM SEGMENTS_TOOL
set -euo pipefail
PROGRAM=$1 SEGMENTS=$2
. "$(dirname "$0")/lib.sh"
e2e_start_servers

record
launch "$PROGRAM"
sleep 0.5
select_row 2   # "Halt"
sleep 0.2
play; t_play1=$(now)
sleep 1.5
stop; t_stop1=$(now)
sleep 1.0
select_row 8   # "Tre appeller"
sleep 0.2
play
sleep 10.5
select_row 10  # "Paradmarsch"
sleep 0.2
play
sleep 1.0
exit_button; t_exit=$(now)   # during the melody
await_exit
t_gone=$(now)
heard
[ "$e2e_status" -eq 0 ] || fail "exit status $e2e_status"
echo "segments (s):"; cat "$e2e_work/segments"

awk -v p1="$t_play1" -v s1="$t_stop1" -v ex="$t_exit" -v gone="$t_gone" '
  { start[NR] = $1; end[NR] = $2 }
  END {
    bad = 0
    if (NR != 5) { printf "expected 5 stretches of sound (Halt, 3 appells, Paradmarsch), heard %d\n", NR; exit 1 }
    offset = start[1] - p1                       # the recording clock against the wall clock
    heard = end[1] - start[1]
    printf "Halt: heard %.3f s, Stop pressed %.3f s after Play\n", heard, s1 - p1
    if (heard > 3.2) { print "Stop did not cut Halt short (its notes last 3.7 s)"; bad = 1 }
    if (heard < 1.0) { print "Halt fell silent long before Stop"; bad = 1 }
    for (i = 2; i <= 4; ++i) {
      printf "appell %d: heard %.3f s, from %.3f s\n", i - 1, end[i] - start[i], start[i]
      if (end[i] - start[i] < 2.7) { print "an appell was cut short (its notes last 2.78 s)"; bad = 1 }
    }
    after = end[5] - offset - ex
    printf "Paradmarsch fell silent %.3f s after Exit; the process was gone %.3f s after Exit\n", after, gone - ex
    if (after > 0.05) { print "the sound went on after Exit"; bad = 1 }
    if (gone - ex > 0.5) { print "exit took more than 500 ms"; bad = 1 }
    exit bad
  }' "$e2e_work/segments" || fail "see above"
echo "PASS"
