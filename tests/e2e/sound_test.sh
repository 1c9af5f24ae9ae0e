#!/usr/bin/env bash
# The real program under Xvfb, heard through a PulseAudio null sink:
# Play on "Halt" is heard and Stop silences it within 50 ms; "Tre appeller"
# is heard three times back to back; Exit during a melody silences it and
# ends the program at once, with status 0.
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
play; t_play2=$(now)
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

awk -v p1="$t_play1" -v s1="$t_stop1" -v p2="$t_play2" -v ex="$t_exit" -v gone="$t_gone" '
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
      if (gap < 3.19 || gap > 3.29) { print "not back to back"; bad = 1 }   # Appell.mid lasts 3.24 s
    }
    after = end[5] - offset - ex
    printf "Paradmarsch fell silent %.3f s after Exit; the process was gone %.3f s after Exit\n", after, gone - ex
    if (after > 0.05) { print "the sound went on after Exit"; bad = 1 }
    if (gone - ex > 0.5) { print "exit took more than 500 ms"; bad = 1 }
    exit bad
  }' "$e2e_work/segments" || fail "see above"
echo "PASS"
