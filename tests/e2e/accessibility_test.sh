#!/usr/bin/env bash
# The window as a screen reader sees it over AT-SPI: a private D-Bus session
# with its own accessibility bus, and the real program on the test's X display.
#
#   accessibility_test.sh PROGRAM
set -euo pipefail
PROGRAM=$1
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${QUOBREL_A11Y_SESSION:-}" ]; then
  command -v dbus-run-session >/dev/null || { echo "no dbus-run-session: skipped"; exit 77; }
  exec env QUOBREL_A11Y_SESSION=1 dbus-run-session -- bash "$0" "$@"
fi
. "$here/lib.sh"
e2e_start_servers

/usr/libexec/at-spi-bus-launcher --launch-immediately >"$e2e_work/bus.log" 2>&1 &
_quobrel_pids+=($!)
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
launch "$PROGRAM"
/usr/bin/python3 "$here/accessibility_check.py" "$e2e_app_pid" "$e2e_id" || fail "see above"
echo "PASS"
