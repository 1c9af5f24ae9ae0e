#!/usr/bin/env bash
# The program native on Wayland: on a headless Weston its window shows card 0,
# its app id is its desktop entry's name, and selecting "Halt" shows its card
# and Play is heard (both done over the accessibility bus: nothing outside a
# Wayland window may type into it).
#
#   wayland_test.sh PROGRAM SEGMENTS_TOOL CARD_DIR
set -euo pipefail
PROGRAM=$1 SEGMENTS=$2 CARDS=$3
here=$(cd "$(dirname "$0")" && pwd)
for tool in dbus-run-session weston weston-screenshooter convert compare; do
  command -v "$tool" >/dev/null || { echo "no $tool: skipped"; exit 77; }
done
[ -n "$(find /usr/lib -path '*qt6/plugins/platforms/libqwayland-generic.so' -print -quit)" ] ||
  { echo "no Qt Wayland plugin: skipped"; exit 77; }
if [ -z "${QUOBREL_A11Y_SESSION:-}" ]; then
  exec env QUOBREL_A11Y_SESSION=1 dbus-run-session -- bash "$0" "$@"
fi
. "$here/lib.sh"
e2e_start_servers   # the X server goes unused: the program gets no DISPLAY

socket=quobrel-wayland-$$
weston --backend=headless-backend.so --use-pixman --width=800 --height=600 --no-config --idle-time=0 \
  --socket="$socket" --debug --log="$e2e_work/weston.log" >/dev/null 2>&1 &
_quobrel_pids+=($!)
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/$socket" ] && break; sleep 0.05; done
[ -S "$XDG_RUNTIME_DIR/$socket" ] || { cat "$e2e_work/weston.log"; fail "Weston did not start"; }

/usr/libexec/at-spi-bus-launcher --launch-immediately >"$e2e_work/bus.log" 2>&1 &
_quobrel_pids+=($!)

# Over AT-SPI: "wait" until the window is there, "play" selects "Halt" and presses Play.
atspi() {
  /usr/bin/python3 - "$e2e_app_pid" "$1" <<'PY'
import sys, time
import pyatspi
pid, what = int(sys.argv[1]), sys.argv[2]
def find(node, role, name=None):
    for child in node:
        if child is None:
            continue
        if child.getRole() == role and (name is None or child.name == name):
            return child
        found = find(child, role, name)
        if found is not None:
            return found
    return None
for _ in range(200):
    app = next((a for a in pyatspi.Registry.getDesktop(0) if a is not None and a.get_process_id() == pid), None)
    if app is not None and find(app, pyatspi.ROLE_PUSH_BUTTON, "Play") is not None:
        break
    time.sleep(0.05)
else:
    sys.exit("the window never appeared on the accessibility bus")
if what == "play":
    find(app, pyatspi.ROLE_LIST).queryTable().addRowSelection(2)
    time.sleep(0.2)
    play = find(app, pyatspi.ROLE_PUSH_BUTTON, "Play").queryAction()
    play.doAction(next(i for i in range(play.nActions) if play.getName(i).lower() in ("press", "click")))
PY
}
# Whether the screen shows card CARD (its 429 visible columns): where a line
# of 429 yellow pixels is, the card's top line is sought (its lines at rows 40
# and 157 are such lines too). Sets "seen" to where, or to how close it came.
shows_card() {
  rm -f "$e2e_work"/wayland-screenshot-*.png
  (cd "$e2e_work" && WAYLAND_DISPLAY="$socket" weston-screenshooter >/dev/null 2>&1) || fail "no screenshot"
  local shot x y diff
  shot=$(ls "$e2e_work"/wayland-screenshot-*.png | head -1)
  convert "$CARDS/card$1.gif" -crop 429x158+0+0 +repage "$e2e_work/card.png"
  seen="no card on the screen"
  while read -r x y; do
    convert "$shot" -crop "429x158+$x+$y" +repage "$e2e_work/seen.png"
    diff=$(compare -metric AE "$e2e_work/seen.png" "$e2e_work/card.png" null: 2>&1 || true)
    [ "$diff" = 0 ] && { seen="at $x,$y"; return 0; }
    seen="a card at $x,$y differs from it in $diff pixels"
  done < <(convert "$shot" -depth 8 rgb:- | /usr/bin/python3 -c '
import sys
data, w = sys.stdin.buffer.read(), 800
line = bytes([0xff, 0xff, 0x55]) * 429
for y in range(len(data) // (3 * w)):
    x = data.find(line, 3 * w * y, 3 * w * (y + 1))
    if x >= 0 and (x - 3 * w * y) % 3 == 0:
        print((x - 3 * w * y) // 3, y)
')
  return 1
}
# The same, for up to five seconds: the window draws when it can.
screen_shows() {
  local _
  for _ in $(seq 25); do
    shows_card "$1" && { echo "card $1 $seen"; return 0; }
    sleep 0.2
  done
  fail "the screen does not show card $1: $seen"
}

record
# WAYLAND_DEBUG: the requests the program makes, among them its app id.
env -u DISPLAY WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 WAYLAND_DEBUG=client \
  "$PROGRAM" 2>"$e2e_work/wayland.log" &
e2e_app_pid=$!
atspi wait || fail "no window"
screen_shows 00
atspi play || fail "could not select and play"
screen_shows 03
sleep 2
kill "$e2e_app_pid"; wait "$e2e_app_pid" 2>/dev/null || true; e2e_app_pid=
heard 0.1
[ "$(wc -l < "$e2e_work/segments")" -ge 1 ] || fail "Play was not heard"
echo "heard: $(head -1 "$e2e_work/segments")"

grep -q 'wl_display@' "$e2e_work/wayland.log" || fail "the program did not talk Wayland"
grep -q 'xdg_toplevel@[0-9]*\.set_app_id("se\.quobrel\.quobrel")' "$e2e_work/wayland.log" ||
  fail "the app id is not the desktop entry's name: $(grep -o 'set_app_id([^)]*)' "$e2e_work/wayland.log")"
echo "app id: $(grep -o 'set_app_id([^)]*)' "$e2e_work/wayland.log" | head -1)"
echo "PASS"
