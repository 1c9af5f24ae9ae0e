#!/usr/bin/env bash
# What only the real program shows of bad files (the rest is tested in
# process): a signal's file missing from the program's folder, and one that is
# a FIFO nobody writes to. Each start fails with one line on standard error,
# nothing is heard, the window keeps answering, and the next Play of a good
# file ("Eld.mid") is heard.
#
#   bad_files_test.sh PROGRAM_DIR SEGMENTS_TOOL
set -euo pipefail
SOURCE=$1 SEGMENTS=$2
. "$(dirname "$0")/lib.sh"
e2e_start_servers
copy_program "$SOURCE"
bad=$e2e_folder/Halt.mid

record
launch "$e2e_folder/quobrel"
sleep 0.5
lines() { wc -l < "$e2e_work/stderr"; }
cases=(missing fifo)
for c in "${cases[@]}"; do
  rm -f "$bad"
  [ "$c" = fifo ] && mkfifo "$bad"
  before=$(lines)
  select_row 2   # "Halt"
  play
  t0=$(now)   # the click has been sent
  more_lines() { [ "$(lines)" -gt "$before" ]; }
  eventually "$e2e_bound" more_lines || fail "$c: no line on standard error within $e2e_bound s"
  echo "$c: failed after $(awk -v a="$t0" -v b="$(now)" 'BEGIN { printf "%.0f", 1000 * (b - a) }') ms: $(tail -1 "$e2e_work/stderr")"
  kill -0 "$e2e_app_pid" 2>/dev/null || fail "$c: the program died"
  select_row 3   # "Eld", a good file
  play_heard
  sleep 0.3
  stop
  sleep 0.3
done
exit_button
await_exit
heard
[ "$e2e_status" -eq 0 ] || fail "exit status $e2e_status"
echo "stretches of sound heard: $(wc -l < "$e2e_work/segments") for ${#cases[@]} good plays"
[ "$(wc -l < "$e2e_work/segments")" -eq "${#cases[@]}" ] || fail "a bad file was heard, or a good one was not"
echo "PASS"
