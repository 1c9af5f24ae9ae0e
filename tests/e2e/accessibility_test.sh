#!/usr/bin/env bash
# The window as a screen reader sees it over AT-SPI: a private D-Bus session
# with its own accessibility bus, and the real program on the X display.
#
#   accessibility_test.sh PROGRAM
# Needs DISPLAY (scripts/test.sh starts it); skips without.
set -euo pipefail
PROGRAM=$1
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${QUOBREL_A11Y_SESSION:-}" ]; then
  [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1 || { echo "no X display: skipped"; exit 77; }
  exec env QUOBREL_A11Y_SESSION=1 dbus-run-session -- bash "$0" "$@"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/bus.log" 2>&1 &
pids+=($!)
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$PROGRAM" 2>"$work/stderr" &
app=$!
pids+=($app)
id=
for _ in $(seq 200); do
  id=$(xdotool search --onlyvisible --pid "$app" 2>/dev/null | head -1 || true)
  [ -n "$id" ] && break
  sleep 0.02
done
[ -n "$id" ] || { echo "FAIL: the window did not appear"; cat "$work/stderr"; exit 1; }
/usr/bin/python3 "$here/accessibility_check.py" "$app" "$id"
echo "PASS"
