#!/usr/bin/env bash
# Exit and the close box while the sound engine is still loading, as from a
# slow disk (a module that takes 3 s to load in its place), also just after a
# Play: the program ends at once, with status 0, whatever the load is doing.
#
#   slow_engine_test.sh PROGRAM_DIR SLOW_MODULE SEGMENTS_TOOL CLOSE_WINDOW_TOOL
set -euo pipefail
SOURCE=$1 SLOW=$2 SEGMENTS=$3 CLOSE_WINDOW=$4
. "$(dirname "$0")/lib.sh"
e2e_start_servers
copy_program "$SOURCE"
cp "$SLOW" "$e2e_folder/quobrel-fluid.so"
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
  # The load alone takes 3 s: ending with it would take at least 2.7 s more.
  awk -v t="$e2e_took" 'BEGIN { exit !(t < 1.5) }' || fail "$how: the program took $e2e_took s to end"
  echo "$how during the load: ended in $e2e_took s"
done
echo "PASS"
