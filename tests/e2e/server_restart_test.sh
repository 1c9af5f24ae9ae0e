#!/usr/bin/env bash
# The sound server is killed during the first of "Fyra appeller" and started
# again, as an update restarts it: the sequence goes on, and its later appells
# are heard on the new server, each whole. (How closely they follow each
# other depends on the machine's load: bench/run.sh measures it.)
#
#   server_restart_test.sh PROGRAM SEGMENTS_TOOL
set -euo pipefail
PROGRAM=$1 SEGMENTS=$2
. "$(dirname "$0")/lib.sh"
e2e_start_servers

launch "$PROGRAM"
sleep 0.5
select_row 9   # "Fyra appeller"
play
sleep 1.0
kill -KILL "$_quobrel_pulse"
wait "$_quobrel_pulse" 2>/dev/null || true
start_pulse    # on the same socket
record
await_quiet 3 1.5   # the rest of the sequence, however late it comes
heard
grep -q 'cannot play.*Appell\.mid' "$e2e_work/stderr" || fail "no line on standard error for the appell that was cut off"
echo "segments on the new server (s):"; cat "$e2e_work/segments"
echo "standard error:"; cat "$e2e_work/stderr"
awk '
  { start[NR] = $1; end[NR] = $2 }
  END {
    if (NR != 3) { printf "expected the last 3 appells on the new server, heard %d stretches\n", NR; exit 1 }
    for (i = 1; i <= 3; ++i) {
      printf "appell %d: heard %.3f s\n", i + 1, end[i] - start[i]
      if (end[i] - start[i] < 2.7) { print "an appell was cut short (its notes last 2.78 s)"; exit 1 }
    }
  }' "$e2e_work/segments" || fail "see above"
exit_button
await_exit
[ "$e2e_status" -eq 0 ] || fail "exit status $e2e_status"
echo "PASS"
