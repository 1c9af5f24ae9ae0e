#!/usr/bin/env bash
# Ending the real program with Exit or the close box (HOW) during a melody and
# during each appell sequence, twice each: once early in the first playing,
# once after Play was pressed again and the restarted sequence has reached its
# second appell. Each time: exit status 0, within the tests' bound for a
# hang, and silence within a second of the click (how soon, bench/run.sh
# measures). The appell is a short fixture in a copy of the program's
# folder, so that the second appell comes within a second. The races behind
# these endings are hunted in process, hundreds of times; here the real
# program shows that its own ending holds.
#
#   ending_test.sh HOW PROGRAM_DIR SEGMENTS_TOOL CLOSE_WINDOW_TOOL
set -euo pipefail
HOW=$1 SOURCE=$2 SEGMENTS=$3 CLOSE_WINDOW=$4
. "$(dirname "$0")/lib.sh"
e2e_start_servers
copy_program "$SOURCE"
# C, E, G on the horn at 120 crotchets a minute: 0.83 s.
midi '\0\140' '\0\220\110\144\60\200\110\0\0\220\114\144\60\200\114\0\0\220\117\144\100\200\117\0\0\377\57\0' \
  >"$e2e_folder/Appell.mid"

# Row (from 0) and name: a melody, then the three appell sequences.
rows=(10 7 8 9)
names=(Paradmarsch "Två appeller" "Tre appeller" "Fyra appeller")
runs=() worst_exit=0
record
for k in 0 1 2 3; do
  for run in 1 2; do
    launch "$e2e_folder/quobrel"
    select_row "${rows[$k]}"
    t_play=$(now); play_heard
    wait_s=$(awk -v r="$RANDOM" 'BEGIN { srand(r); printf "%.2f", 0.3 + rand() * 0.6 }')
    if [ "$run" -eq 2 ]; then
      sleep 0.3
      play   # again, inside the sequence's wait: it starts over
      wait_s=$(awk -v w="$wait_s" 'BEGIN { print w + 0.83 }')
    fi
    sleep "$wait_s"
    if [ "$HOW" = exit ]; then exit_button; else close_box; fi
    t_end=$(now)
    await_exit
    what="$HOW during ${names[$k]}, run $run"
    [ "$e2e_status" -eq 0 ] || fail "$what: exit status $e2e_status"
    worst_exit=$(awk -v a="$worst_exit" -v b="$e2e_took" 'BEGIN { print (b > a ? b : a) }')
    runs+=("$t_play $t_end $what")
    sleep 0.1
  done
done
heard 0.15
printf '%s\n' "${runs[@]}" >"$e2e_work/runs"

expect_silent_after 1.0 "the click"
echo "longest from the click to the process gone: $worst_exit s"
echo "PASS"
