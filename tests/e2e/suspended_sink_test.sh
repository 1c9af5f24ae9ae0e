#!/usr/bin/env bash
# The sound device is suspended for 5 s in the middle of "Paradmarsch", as a
# device switch or a Bluetooth reconnect does, while the sound server goes on
# answering: the melody waits, and is heard again once the device is back,
# with nothing on standard error. The same after the program itself was
# stopped for 5 s (SIGSTOP, as a system suspend looks to it). Exit during a
# last suspend ends the program.
#
#   suspended_sink_test.sh PROGRAM SEGMENTS_TOOL
set -euo pipefail
PROGRAM=$1 SEGMENTS=$2
. "$(dirname "$0")/lib.sh"
e2e_start_servers

launch "$PROGRAM"
sleep 0.5
select_row 10   # "Paradmarsch"
record
play_heard
heard 0.5
[ "$(wc -l < "$e2e_work/segments")" -ge 1 ] || fail "Paradmarsch was not heard before the suspend"
# Records until the melody is heard again, and nothing on standard error.
goes_on() {  # WHEN
  record
  await_sound 0
  heard 0.5
  echo "after $1 (s):"; cat "$e2e_work/segments"
  [ "$(wc -l < "$e2e_work/segments")" -ge 1 ] || fail "nothing was heard after $1"
  ! grep -q 'cannot play' "$e2e_work/stderr" || fail "the melody was given up on after $1"
}

pactl suspend-sink test 1
sleep 5
pactl suspend-sink test 0
goes_on "the device came back"

kill -STOP "$e2e_app_pid"
sleep 5
kill -CONT "$e2e_app_pid"
goes_on "the program went on"

pactl suspend-sink test 1
sleep 1
exit_button
await_exit
pactl suspend-sink test 0
[ "$e2e_status" -eq 0 ] || fail "exit status $e2e_status"
echo "Exit during a suspend ended the program in $e2e_took s"
echo "PASS"
