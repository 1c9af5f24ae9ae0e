#!/usr/bin/env bash
# Exit and the close box while the sound engine is still loading, as from a
# very slow disk (a module that takes 30 s to load in its place), also just
# after a Play: the program ends, with status 0, long before the load would
# (how soon, bench/run.sh measures).
#
#   slow_engine_test.sh PROGRAM_DIR SLOW_MODULE SEGMENTS_TOOL CLOSE_WINDOW_TOOL
set -euo pipefail
SOURCE=$1 SLOW=$2 SEGMENTS=$3 CLOSE_WINDOW=$4
. "$(dirname "$0")/lib.sh"
e2e_start_servers
copy_program "$SOURCE"
cp "$SLOW" "$e2e_folder/quobrel-fluid.so"
export QUOBREL_SLOW_LOAD_SECONDS=30
for how in exit close play-exit play-close; do
  launch "$e2e_folder/quobrel"
  sleep 0.3   # the load begins once the window has drawn its first frame
  if [ "${how#play-}" != "$how" ]; then
    select_row 2   # "Halt"
    play
    sleep 0.2
  fi
  if [ "${how%exit}" != "$how" ]; then exit_button; else close_box; fi
  await_exit
  [ "$e2e_status" -eq 0 ] || fail "$how: exit status $e2e_status"
  # Ending with the load would take 29.7 s more, past await_exit's bound.
  echo "$how during the load: ended in $e2e_took s"
done
echo "PASS"
