#!/usr/bin/env bash
# A Play that fails is seen and heard at once, as a user of the keyboard
# meets it: with a WAV file in place of Halt.mid, Space on Play brings the
# reason up beside Play without the pointer over it, and Orca speaks it
# without the focus moving. Orca, Speech Dispatcher and the program share a
# private D-Bus session with its own accessibility bus, as in orca_test.sh.
#
#   failure_notice_test.sh PROGRAM_DIR
set -euo pipefail
SOURCE=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/a11y_session.sh" "$@"
. "$here/lib.sh"
e2e_start_servers
copy_program "$SOURCE"
rm "$e2e_folder/Halt.mid"
# A second of silence as a WAV file, as a user's own recording would be.
sox -n -r 8000 -c 1 "$e2e_folder/Halt.mid" trim 0 1 2>/dev/null ||
  printf 'RIFF\044\0\0\0WAVEfmt \020\0\0\0\1\0\1\0\100\037\0\0\200\076\0\0\2\0\020\0data\0\0\0\0' >"$e2e_folder/Halt.mid"

start_orca
xdotool mousemove 1200 780   # the pointer far from the window
launch "$e2e_folder/quobrel"
xdotool windowfocus --sync "$e2e_id"
/usr/bin/python3 "$here/failure_notice_check.py" "$e2e_orca_log" "$e2e_id" "$e2e_app_pid" "$e2e_folder/Halt.mid" ||
  { echo "Orca's output:"; tail -n 20 "$e2e_work/orca.out"; fail "see above"; }

echo "PASS"
