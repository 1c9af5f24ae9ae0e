#!/usr/bin/env bash
# The real program under Xvfb, heard through a PulseAudio null sink:
# Play on "Halt" is heard and Stop cuts it short; "Tre appeller" is heard
# three times, one after another, each whole; Exit during a melody silences
# it and ends the program, with status 0. How soon Play is heard, Stop and
# Exit silence, and how closely the appells follow each other depend on the
# machine's load: bench/run.sh measures them; here a second is the bound.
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
play_heard
sleep 1.5
stop; t_stop1=$(now)
await_quiet 1 0.5
select_row 8   # "Tre appeller"
sleep 0.2
play
await_quiet 4 1.5   # the three appells, however late they come
select_row 10  # "Paradmarsch"
sleep 0.2
play_heard
sleep 1.0
exit_button; t_exit=$(now)   # during the melody
await_exit
heard
[ "$e2e_status" -eq 0 ] || fail "exit status $e2e_status"
echo "segments (s):"; cat "$e2e_work/segments"

# The clicks on the recording's clock, counted back from its end.
awk -v s1="$t_stop1" -v ex="$t_exit" -v n="$e2e_rec_seconds" -v stopped="$e2e_rec_stopped" -v bound=1.0 '
  { start[NR] = $1; end[NR] = $2 }
  END {
    bad = 0
    if (NR != 5) { printf "expected 5 stretches of sound (Halt, 3 appells, Paradmarsch), heard %d\n", NR; exit 1 }
    offset = stopped - n
    stop = s1 - offset; quit = ex - offset
    heard = end[1] - start[1]
    printf "Halt: heard %.3f s, falling silent %.3f s after Stop\n", heard, end[1] - stop
    if (heard > 3.4) { print "Stop did not cut Halt short (its notes last 3.7 s)"; bad = 1 }
    if (end[1] - stop > bound) { printf "Halt went on more than %.1f s after Stop\n", bound; bad = 1 }
    if (end[1] < stop - 0.3) { print "Halt fell silent before Stop"; bad = 1 }
    for (i = 2; i <= 4; ++i) {
      printf "appell %d: heard %.3f s, from %.3f s\n", i - 1, end[i] - start[i], start[i]
      if (end[i] - start[i] < 2.7) { print "an appell was cut short (its notes last 2.78 s)"; bad = 1 }
    }
    printf "Paradmarsch fell silent %.3f s after Exit\n", end[5] - quit
    if (end[5] - quit > bound) { printf "the sound went on more than %.1f s after Exit\n", bound; bad = 1 }
    exit bad
  }' "$e2e_work/segments" || fail "see above"
echo "PASS"
