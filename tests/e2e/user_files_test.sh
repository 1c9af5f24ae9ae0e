#!/usr/bin/env bash
# A user's own signal files, in the user's data folder of the test's own
# ($XDG_DATA_HOME/quobrel/), are played in place of the shipped ones: one
# named in another letter case ("halt.MID", heard for its half second, not the
# four of the shipped melody), and one stored under its name decomposed, as
# macOS writes it ("Marsch_frama" + U+030A + "t.mid", heard for its second, not
# the five shipped). "Eld", which that folder does not hold, still plays from
# the program's folder.
#
#   user_files_test.sh PROGRAM SEGMENTS_TOOL
set -euo pipefail
PROGRAM=$1 SEGMENTS=$2
. "$(dirname "$0")/lib.sh"
e2e_start_servers

E2E_DATA_HOME=$e2e_work/mine
mkdir -p "$E2E_DATA_HOME/quobrel"
trumpet_note '\140' >"$E2E_DATA_HOME/quobrel/halt.MID"   # 0.5 s
trumpet_note '\201\100' >"$E2E_DATA_HOME/quobrel/"$'Marsch_frama\xcc\x8at.mid'   # 1 s

record
launch "$PROGRAM"
sleep 0.5
select_row 0   # "Marsch framåt"
play
await_quiet 1 0.3
select_row 2   # "Halt"
play
await_quiet 2 0.3
select_row 3   # "Eld"
play_heard
sleep 1.0
exit_and_listen
# The user's one-second and half-second files; Eld not cut short.
expect_stretches "Marsch_framåt 0.8 1.8" "Halt 0.3 1.3" "Eld 0.8 -"
echo "PASS"
