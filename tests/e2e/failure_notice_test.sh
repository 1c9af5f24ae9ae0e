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
for tool in dbus-run-session orca speech-dispatcher; do
  command -v "$tool" >/dev/null || { echo "no $tool: skipped"; exit 77; }
done
if [ -z "${QUOBREL_A11Y_SESSION:-}" ]; then
  # One Orca per user: wait for the other Orca test (the same lock).
  exec 9>"${TMPDIR:-/tmp}/quobrel-orca-test-$(id -u).lock"
  flock -w 80 9 || { echo "FAIL: another Orca test held the lock for 80 s"; exit 1; }
  if pgrep -u "$(id -u)" -x orca >/dev/null; then
    echo "FAIL: an Orca of this user's own runs, beside which this test cannot run its own"
    exit 1
  fi
  exec env QUOBREL_A11Y_SESSION=1 dbus-run-session -- bash "$0" "$@"
fi
. "$here/lib.sh"
e2e_start_servers
export HOME=$e2e_work/home
mkdir -p "$HOME"
copy_program "$SOURCE"
rm "$e2e_folder/Halt.mid"
# A second of silence as a WAV file, as a user's own recording would be.
sox -n -r 8000 -c 1 "$e2e_folder/Halt.mid" trim 0 1 2>/dev/null ||
  printf 'RIFF\044\0\0\0WAVEfmt \020\0\0\0\1\0\1\0\100\037\0\0\200\076\0\0\2\0\020\0data\0\0\0\0' >"$e2e_folder/Halt.mid"

/usr/libexec/at-spi-bus-launcher --launch-immediately >"$e2e_work/bus.log" 2>&1 &
_quobrel_pids+=($!)
speech-dispatcher --run-single --timeout 0 --pid-file "$e2e_work/speechd.pid" >"$e2e_work/speechd.log" 2>&1 &
_quobrel_pids+=($!)
log=$e2e_work/orca.log
/usr/bin/python3 -c '
import builtins, runpy, sys
log, real = sys.argv[1], builtins.open
builtins.open = lambda f, *a, **k: real(f, *a, buffering=1, **k) if f == log else real(f, *a, **k)
sys.argv = ["orca"] + sys.argv[2:]
runpy.run_path("/usr/bin/orca", run_name="__main__")
' "$log" --user-prefs "$e2e_work/orca" --disable braille --debug-file "$log" >"$e2e_work/orca.out" 2>&1 &
_quobrel_pids+=($!)

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
xdotool mousemove 1200 780   # the pointer far from the window
launch "$e2e_folder/quobrel"
xdotool windowfocus --sync "$e2e_id"
/usr/bin/python3 "$here/failure_notice_check.py" "$log" "$e2e_id" "$e2e_app_pid" "$e2e_folder/Halt.mid" ||
  { echo "Orca's output:"; tail -n 20 "$e2e_work/orca.out"; fail "see above"; }

echo "PASS"
