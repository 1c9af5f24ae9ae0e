#!/usr/bin/env bash
# The wheel and the scroll bar's arrow over the one-row list select the signal
# they show, and Play plays that one. The user's own files give three
# neighbouring rows lengths of their own (Halt 0.5 s, Eld 2 s; the shipped
# melodies all last more than 3 s), so the length heard tells the row played.
#
#   scroll_test.sh PROGRAM SEGMENTS_TOOL
set -euo pipefail
PROGRAM=$1 SEGMENTS=$2
. "$(dirname "$0")/lib.sh"
e2e_start_servers

E2E_DATA_HOME=$e2e_work/mine
mkdir -p "$E2E_DATA_HOME/quobrel"
trumpet_note '\140' >"$E2E_DATA_HOME/quobrel/Halt.mid"      # 0.5 s
trumpet_note '\203\000' >"$E2E_DATA_HOME/quobrel/Eld.mid"   # 2 s
wheel() {  # BUTTON (4 up, 5 down) NOTCHES
  local i
  for ((i = 0; i < $2; ++i)); do xdotool mousemove --window "$e2e_id" 150 177 click "$1"; sleep 0.05; done
}

record
launch "$PROGRAM"
sleep 0.5
click 150 177   # selects the row shown, "Marsch framåt"
wheel 5 3       # to "Eld"
wheel 4 1       # back to "Halt"
sleep 0.2
play
await_quiet 1 0.3
click 321 181   # the scroll bar's down arrow: "Eld"
sleep 0.2
play
await_quiet 2 0.3
exit_and_listen
# Halt after the wheel, Eld after the arrow.
expect_stretches "Halt 0.3 1.3" "Eld 1.8 2.8"
echo "PASS"
