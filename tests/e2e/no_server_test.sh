#!/usr/bin/env bash
# No sound server at Play: the start fails with its one line on standard
# error (none of the ALSA library's own), and the window stays responsive;
# once a server runs again, the next Play is heard. Stops its PulseAudio
# server, and starts it again.
#
#   no_server_test.sh PROGRAM SEGMENTS_TOOL
set -euo pipefail
PROGRAM=$1 SEGMENTS=$2
. "$(dirname "$0")/lib.sh"
e2e_start_servers

record
launch "$PROGRAM"
sleep 0.5
select_row 2   # "Halt"
play_heard
sleep 0.3
stop
heard
[ "$(wc -l < "$e2e_work/segments")" -eq 1 ] || fail "the first Play was not heard once"

stop_pulse
before=$(wc -l < "$e2e_work/stderr")
play
more_lines() { [ "$(wc -l < "$e2e_work/stderr")" -gt "$before" ]; }
eventually "$e2e_bound" more_lines || fail "no line on standard error for the failed start within $e2e_bound s"
sleep 0.5
[ "$(wc -l < "$e2e_work/stderr")" -eq $((before + 1)) ] || fail "not one line on standard error for the failed start"
! grep -q '^ALSA lib' "$e2e_work/stderr" || fail "the ALSA library's own messages reached standard error"
echo "without a server: $(tail -1 "$e2e_work/stderr")"
card_before=$(card)
select_row 3   # the window still answers: the card changes
sleep 0.2
[ "$(card)" != "$card_before" ] || fail "selecting a row did not change the card"
play
sleep 0.3
kill -0 "$e2e_app_pid" 2>/dev/null || fail "the program died"

start_pulse
record
select_row 2
play_heard
sleep 0.3
stop
exit_button
await_exit
heard
[ "$e2e_status" -eq 0 ] || fail "exit status $e2e_status"
[ "$(wc -l < "$e2e_work/segments")" -eq 1 ] || fail "the Play after the server came back was not heard"
echo "PASS"
