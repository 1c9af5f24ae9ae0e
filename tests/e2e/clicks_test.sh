#!/usr/bin/env bash
# Scripted clicks on the real window (rows, Play, Stop, the sequences among
# them; 400 by default), then Exit: no crash, status 0, and resident memory
# grows by at most 4 MB between the first hundred clicks and the last (each
# Play makes a new graph: one that is never freed shows here).
#
#   clicks_test.sh PROGRAM [CLICKS]
set -euo pipefail
PROGRAM=$1 CLICKS=${2:-400}
. "$(dirname "$0")/lib.sh"
e2e_start_servers

rss_kb() { awk '/VmRSS/ { print $2 }' "/proc/$e2e_app_pid/status"; }
# A chain of clicks for one xdotool process: rows (a click on the list, then
# a key), Play and Stop, 45 ms apart.
chain() {  # COUNT SEED
  awk -v n="$1" -v seed="$2" -v id="$e2e_id" 'BEGIN {
    srand(seed)
    for (i = 0; i < n; ++i) {
      r = rand()
      if (r < 0.4) { printf "mousemove --window %s 150 177 click --delay 1 1 key --delay 1 --window %s %s ", id, id, (rand() < 0.5 ? "Down" : "Up") }
      else if (r < 0.75) printf "mousemove --window %s 352 176 click --delay 1 1 ", id
      else printf "mousemove --window %s 392 176 click --delay 1 1 ", id
      printf "sleep 0.045 "
    }
  }'
}

launch "$PROGRAM"
sleep 0.5
t0=$(now)
# shellcheck disable=SC2046
xdotool $(chain 100 1)
rss_early=$(rss_kb)
# shellcheck disable=SC2046
xdotool $(chain $((CLICKS - 100)) 2)
took=$(awk -v a="$t0" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }')
kill -0 "$e2e_app_pid" 2>/dev/null || fail "the program died during the clicks"
rss_late=$(rss_kb)
exit_button
await_exit
[ "$e2e_status" -eq 0 ] || fail "exit status $e2e_status"
growth=$(awk -v a="$rss_early" -v b="$rss_late" 'BEGIN { printf "%.1f", (b - a) / 1024 }')
echo "clicks $CLICKS in $took s; rss_growth_mb $growth (from $((rss_early / 1024)) MB)"
awk -v g="$growth" 'BEGIN { exit !(g <= 4.0) }' || fail "resident memory grew by $growth MB"
echo "PASS"
