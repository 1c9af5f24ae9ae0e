#!/usr/bin/env bash
# Play pressed 3,000 times (PRESSES) inside the wait of "Fyra appeller", as a
# held key or an auto-clicker does: the program lives through it, its memory
# and its stack stay where they were after the first hundred presses, and Exit
# then ends it with status 0 (how soon, bench/run.sh measures).
#
#   nested_plays_test.sh PROGRAM [PRESSES]
set -euo pipefail
PROGRAM=$1 PRESSES=${2:-3000}
. "$(dirname "$0")/lib.sh"
e2e_start_servers

status_kb() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$e2e_app_pid/status"; }
# CPU ticks of the window's thread (its id is the process's).
window_ticks() { awk '{ print $14 + $15 }' "/proc/$e2e_app_pid/task/$e2e_app_pid/stat"; }
# Waits until the window's thread has handled the clicks queued for it.
settle() {
  local a b _
  for _ in $(seq 100); do
    kill -0 "$e2e_app_pid" 2>/dev/null || { await_exit; fail "the program died during the presses, status $e2e_status"; }
    a=$(window_ticks); sleep 0.3
    kill -0 "$e2e_app_pid" 2>/dev/null || continue
    b=$(window_ticks)
    [ $((b - a)) -le 3 ] && return 0
  done
  fail "the window's thread never settled"
}
presses() { xdotool mousemove --window "$e2e_id" 352 176 click --repeat "$1" --delay 2 1; }

launch "$PROGRAM"
sleep 0.5
select_row 9   # "Fyra appeller"
sleep 0.2
t0=$(now)
presses 100
settle
rss_early=$(status_kb VmRSS) stack_early=$(status_kb VmStk)
presses $((PRESSES - 100))
settle
took=$(awk -v a="$t0" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }')
rss_late=$(status_kb VmRSS) stack_late=$(status_kb VmStk)
t1=$(now)
exit_button
await_exit
exit_took=$(awk -v a="$t1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }')
[ "$e2e_status" -eq 0 ] || fail "exit status $e2e_status"
growth=$(awk -v a="$rss_early" -v b="$rss_late" 'BEGIN { printf "%.1f", (b - a) / 1024 }')
echo "presses $PRESSES in $took s; rss $((rss_late / 1024)) MB, growth $growth MB after the first 100;" \
  "stack $stack_late kB (after 100: $stack_early kB); Exit took $exit_took s"
awk -v g="$growth" 'BEGIN { exit !(g <= 4.0) }' || fail "resident memory grew by $growth MB"
[ "$stack_late" -le $((stack_early + 64)) ] || fail "the stack grew from $stack_early kB to $stack_late kB"
echo "PASS"
