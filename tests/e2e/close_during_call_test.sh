#!/usr/bin/env bash
# Closing the window at random moments of "Fyra appeller", 20 times: each
# time nothing is heard from 50 ms after the close, and the program ends with
# status 0. The appell is a short fixture (0.83 s) in a copy of the program's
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
  play; t_play=$(now)
  sleep "$(awk -v r="$RANDOM" 'BEGIN { srand(r); printf "%.3f", 0.1 + rand() * 3.4 }')"
  close_box; t_close=$(now)
  await_exit
  [ "$e2e_status" -eq 0 ] || fail "run $run: exit status $e2e_status"
  runs+=("$t_play $t_close run $run")
  sleep 0.15
done
heard 0.15
printf '%s\n' "${runs[@]}" >"$e2e_work/runs"
awk -v n="$e2e_rec_seconds" -v s="$e2e_rec_stopped" -v segs="$e2e_work/segments" '
  BEGIN { while ((getline line < segs) > 0) { split(line, f, " "); ++k; a[k] = f[1]; b[k] = f[2] } }
  { p[NR] = $1 - (s - n); c[NR] = $2 - (s - n); $1 = $2 = ""; what[NR] = substr($0, 3) }
  END {
    bad = 0; worst = -1
    for (r = 1; r <= NR; ++r) {
      from = p[r] - 0.25; to = r < NR ? p[r + 1] - 0.25 : n
      last = -1
      for (i = 1; i <= k; ++i) if (a[i] >= from && a[i] < to) last = b[i]
      if (last < 0) { printf "%s: nothing was heard\n", what[r]; bad = 1; continue }
      tail = last - c[r]
      if (tail > 0.05) { printf "%s: sound %.3f s after the close\n", what[r], tail; bad = 1 }
      if (tail > worst) worst = tail
    }
    printf "runs %d; sound ended at the latest %.3f s after the close\n", NR, worst
    exit bad
  }' "$e2e_work/runs" || fail "see above"
echo "PASS"
