#!/usr/bin/env bash
# Exit and the close box while the sound engine is still loading, as from a
# very slow disk (a module that takes 30 s to load in its place), also just
# after a Play, and --play ended or given up on then: the program ends long
# before the load would (how soon, bench/run.sh measures).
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
# Without the window: --play ended by a signal during the load, and one left
# to give up on the load (told failed after 1.5 s).
for how in signal give-up; do
  env --default-signal=INT -u DISPLAY XDG_DATA_HOME="$e2e_work/no-data" XDG_DATA_DIRS="$e2e_work/no-data" \
    "$e2e_folder/quobrel" --play Halt 2>"$e2e_work/play.err" &
  e2e_app_pid=$!
  sleep 0.5
  [ "$how" = give-up ] || kill -INT "$e2e_app_pid"
  await_exit
  want=$([ "$how" = signal ] && echo 130 || echo 1)
  [ "$e2e_status" -eq "$want" ] || fail "--play, $how: exit status $e2e_status, not $want ($(cat "$e2e_work/play.err"))"
  echo "--play, $how during the load: ended in $e2e_took s"
done
echo "PASS"
