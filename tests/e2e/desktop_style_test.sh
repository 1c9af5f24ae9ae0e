#!/usr/bin/env bash
# The window takes the style the desktop gives Qt: QT_STYLE_OVERRIDE (as a
# desktop's settings set it) changes the controls' look, and without one it is
# Qt's own choice, Fusion here. The window's size stays the same in any style.
#
#   desktop_style_test.sh PROGRAM
set -euo pipefail
PROGRAM=$1
. "$(dirname "$0")/lib.sh"
e2e_start_servers

# The controls' row and Exit, as the window shows them in STYLE ("" for none),
# once two looks in a row agree (the window has painted).
shot() {
  xdotool mousemove 1200 780   # nothing hovered
  if [ -n "$1" ]; then QT_STYLE_OVERRIDE=$1 launch "$PROGRAM"; else launch "$PROGRAM"; fi
  local size last= now= _
  size=$(xdotool getwindowgeometry "$e2e_id" | sed -n 's/.*Geometry: //p')
  [ "$size" = 429x213 ] || fail "in style '${1:-none}' the window is $size"
  for _ in $(seq 100); do
    now=$(import -window "$e2e_id" -crop 429x55+0+158 +repage rgb:- | md5sum | cut -d' ' -f1)
    [ "$now" = "$last" ] && break
    last=$now
    sleep 0.1
  done
  echo "$now"
  exit_button
  await_exit
}
unset QT_STYLE_OVERRIDE
plain=$(shot "")
fusion=$(shot Fusion)
windows=$(shot Windows)
echo "none: $plain; Fusion: $fusion; Windows: $windows"
[ "$plain" = "$fusion" ] || fail "without a style named, the window is not in Fusion"
[ "$windows" != "$fusion" ] || fail "QT_STYLE_OVERRIDE=Windows is not heeded"
echo "PASS"
