#!/usr/bin/env bash
# The installed program's window belongs to its desktop entry: its X11 class is
# the entry's StartupWMClass, and its icon (_NET_WM_ICON) is the one the icon
# theme holds under the entry's Icon name (here a red square put in its place).
#
#   desktop_entry_test.sh BUILD_DIR
set -euo pipefail
BUILD=$1
. "$(dirname "$0")/lib.sh"
command -v xprop >/dev/null || { echo "no xprop: skipped"; exit 77; }
e2e_start_servers

prefix=$e2e_work/prefix
cmake --install "$BUILD" --prefix "$prefix" >/dev/null
entry=$prefix/share/applications/se.quobrel.quobrel.desktop
class=$(sed -n 's/^StartupWMClass=//p' "$entry")
icon=$(sed -n 's/^Icon=//p' "$entry")
[ -n "$class" ] || fail "the desktop entry names no StartupWMClass"
convert -size 32x32 xc:'#ff0000' "$prefix/share/icons/hicolor/32x32/apps/$icon.png"

E2E_DATA_DIRS=$prefix/share:/usr/local/share:/usr/share
launch "$prefix/bin/quobrel"
wm_class=$(xprop -id "$e2e_id" -notype WM_CLASS)
echo "$wm_class"
[[ "$wm_class" == *", \"$class\"" ]] || fail "the window's class is not \"$class\""
# The icon follows the window's first showing.
for _ in $(seq 100); do
  xprop -id "$e2e_id" -notype _NET_WM_ICON | grep -q '^_NET_WM_ICON' && break
  sleep 0.02
done
# _NET_WM_ICON: width, height and that many ARGB pixels, for each size.
xprop -id "$e2e_id" -notype -f _NET_WM_ICON 32c '=$0+\n' _NET_WM_ICON | /usr/bin/python3 -c '
import sys
text = sys.stdin.read()
if "=" not in text:
    sys.exit("no _NET_WM_ICON")
v = [int(x) for x in text.split("=", 1)[1].replace(",", " ").split()]
i, sizes, red = 0, [], False
while i + 2 <= len(v):
    w, h = v[i], v[i + 1]
    sizes.append(f"{w}x{h}")
    red |= w == 32 and set(v[i + 2:i + 2 + w * h]) == {0xFFFF0000}
    i += 2 + w * h
print("icon sizes:", " ".join(sizes))
sys.exit(0 if red else "the 32x32 icon is not the icon theme'"'"'s")
' || fail "see above"
echo "PASS"
