#!/usr/bin/env bash
# Ending under load: Exit, and closing the window, during a melody and during
# each appell sequence, RUNS times each (default 20): exit status 0, promptly,
# and silence in the recording once the process is gone.
#
#   ending_test.sh PROGRAM SEGMENTS_TOOL CLOSE_WINDOW_TOOL [RUNS]
set -euo pipefail
PROGRAM=$1 SEGMENTS=$2 CLOSE_WINDOW=$3 RUNS=${4:-20}
. "$(dirname "$0")/lib.sh"
e2e_require_servers

# Row (from 0) and name: a melody, then the three appell sequences.
rows=(10 7 8 9)
names=(Paradmarsch "Två appeller" "Tre appeller" "Fyra appeller")
worst_exit=0 worst_tail=-1 runs=0
for how in exit close; do
  for k in 0 1 2 3; do
    for run in $(seq "$RUNS"); do
      record
      launch "$PROGRAM"
      select_row "${rows[$k]}"
      play; t_play=$(now)
      # Mostly during the first playing; every fourth run during the second.
      wait_s=$(awk -v r="$run" 'BEGIN { srand(r); printf "%.2f", (r % 4 == 0 ? 3.9 : 0.3) + rand() * 0.6 }')
      sleep "$wait_s"
      if [ "$how" = exit ]; then exit_button; else close_box; fi
      t_end=$(now)
      await_exit
      t_gone=$(now)
      heard 0.15
      [ "$e2e_status" -eq 0 ] || fail "$how during ${names[$k]}, run $run: exit status $e2e_status"
      awk -v a="$t_end" -v b="$t_gone" 'BEGIN { exit !(b - a < 2.0) }' || fail "$how during ${names[$k]}: the program hung"
      [ -s "$e2e_work/segments" ] || fail "$how during ${names[$k]}, run $run: nothing was heard"
      # Where the process ended on the recording's clock, counted back from its end.
      last=$(tail -1 "$e2e_work/segments" | cut -d' ' -f2)
      tail_s=$(awk -v l="$last" -v n="$e2e_rec_seconds" -v s="$e2e_rec_stopped" -v g="$t_gone" \
        'BEGIN { printf "%.3f", l - (n - (s - g)) }')
      awk -v t="$tail_s" 'BEGIN { exit !(t <= 0.03) }' || fail "$how during ${names[$k]}, run $run: sound $tail_s s after the process was gone"
      worst_exit=$(awk -v a="$worst_exit" -v b="$e2e_took" 'BEGIN { print (b > a ? b : a) }')
      worst_tail=$(awk -v a="$worst_tail" -v b="$tail_s" 'BEGIN { print (b > a ? b : a) }')
      runs=$((runs + 1))
    done
    echo "$how during ${names[$k]}: $RUNS runs, status 0, silent once gone"
  done
done
echo "runs $runs; longest from the click to the process gone $worst_exit s; sound ended at the latest $worst_tail s after the process was gone"
echo "PASS"
