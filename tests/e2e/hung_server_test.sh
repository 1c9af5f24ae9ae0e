#!/usr/bin/env bash
# A sound server that accepts connections but never answers (stopped with
# SIGSTOP, as after a bad suspend): Play fails, rather than waiting for ever,
# with its line on standard error, the window keeps answering, and Exit while a
# Play waits for the server ends the program, with status 0. (How soon each
# comes, bench/run.sh measures: the window's longest wait while a server hangs.)
#
#   hung_server_test.sh PROGRAM
set -euo pipefail
PROGRAM=$1
. "$(dirname "$0")/lib.sh"
e2e_start_servers

launch "$PROGRAM"
sleep 0.5
kill -STOP "$_quobrel_pulse"
select_row 2   # "Halt"
t0=$(now)
play
eventually "$e2e_bound" grep -q 'cannot play.*Halt\.mid' "$e2e_work/stderr" ||
  fail "no line on standard error for the failed Play within $e2e_bound s"
took=$(awk -v a="$t0" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }')
echo "Play failed after $took s: $(grep 'cannot play' "$e2e_work/stderr" | head -1)"

select_row 3   # the window still answers, and Plays again
play
sleep 0.3
t1=$(now)
exit_button    # while that Play waits for the server
await_exit
took=$(awk -v a="$t1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }')
[ "$e2e_status" -eq 0 ] || fail "exit status $e2e_status"
echo "Exit during a waiting Play ended the program in $took s"
echo "PASS"
