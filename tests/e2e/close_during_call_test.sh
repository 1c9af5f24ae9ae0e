#!/usr/bin/env bash
# Closing the window at random moments of "Fyra appeller", 20 times: each
# time nothing is heard from a second after the close (how soon it falls
# silent, bench/run.sh measures), and the program ends with status 0. The appell is a short fixture (0.83 s) in a copy of the program's
# folder, so that the moments fall in every part of the call: inside a
# playing, at the turn from one to the next, in the last one's ring-out.
#
#   close_during_call_test.sh PROGRAM_DIR SEGMENTS_TOOL CLOSE_WINDOW_TOOL
set -euo pipefail
SOURCE=$1 SEGMENTS=$2 CLOSE_WINDOW=$3
. "$(dirname "$0")/lib.sh"
e2e_start_servers
copy_program "$SOURCE"
# C, E, G on the horn at 120 crotchets a minute: 0.83 s.
midi '\0\140' '\0\220\110\144\60\200\110\0\0\220\114\144\60\200\114\0\0\220\117\144\100\200\117\0\0\377\57\0' \
  >"$e2e_folder/Appell.mid"

runs=()
record
for run in $(seq 20); do
  launch "$e2e_folder/quobrel"
  select_row 9   # "Fyra appeller"
  t_play=$(now); play_heard
  sleep "$(awk -v r="$RANDOM" 'BEGIN { srand(r); printf "%.3f", 0.1 + rand() * 3.4 }')"
  close_box; t_close=$(now)
  await_exit
  [ "$e2e_status" -eq 0 ] || fail "run $run: exit status $e2e_status"
  runs+=("$t_play $t_close run $run")
  sleep 0.15
done
heard 0.15
printf '%s\n' "${runs[@]}" >"$e2e_work/runs"
expect_silent_after 1.0 "the close"
echo "PASS"
