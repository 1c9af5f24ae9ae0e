#!/usr/bin/env bash
# Builds the Debian package, installs it with apt into a Debian 12 chroot of
# its own, checks that the program is /usr/bin/quobrel and its 19 media files
# are in /usr/share/quobrel, starts it there under Xvfb, plays "Halt" through a
# PulseAudio null sink and hears it, then removes the package and checks that
# nothing of it is left under /usr. Needs root (or sudo) for the chroot.
#
#   bash scripts/package_test.sh
# The chroot, with the test tools in it, is kept in $QUOBREL_CHROOT_CACHE
# (default /var/cache/quobrel-test) for the next run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cache=${QUOBREL_CHROOT_CACHE:-/var/cache/quobrel-test}
root=$cache/bookworm
. "$here/scripts/lib/deps.sh"
sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo

install_packages debootstrap
bash "$here/scripts/package.sh"
deb=$(ls "$here"/dist/quobrel_*.deb)
segments=$here/build-deb/segments
g++ -O2 -std=c++20 -o "$segments" "$here/tests/e2e/segments.cpp"

mounted=()
cleanup() {
  local m
  for ((m = ${#mounted[@]} - 1; m >= 0; --m)); do $sudo umount -l "${mounted[m]}" 2>/dev/null || true; done
}
trap cleanup EXIT
in_root() { $sudo chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

if [ ! -x "$root/usr/bin/apt-get" ] || [ ! -x "$root/usr/bin/Xvfb" ]; then
  echo "==> Making a Debian 12 chroot in $root (once; kept for later runs)"
  $sudo rm -rf "$root.new"
  $sudo mkdir -p "$cache"
  $sudo debootstrap --variant=minbase bookworm "$root.new" http://deb.debian.org/debian >"$cache/debootstrap.log"
  $sudo cp /etc/apt/sources.list.d/debian.sources "$root.new/etc/apt/sources.list.d/" 2>/dev/null || true
  $sudo rm -rf "$root"
  $sudo mv "$root.new" "$root"
fi
for m in proc sys dev dev/pts; do
  $sudo mount --bind "/$m" "$root/$m"
  mounted+=("$root/$m")
done
if [ ! -x "$root/usr/bin/Xvfb" ]; then
  echo "==> Installing the test tools in the chroot (once)"
  in_root apt-get update -qq
  DEBIAN_FRONTEND=noninteractive in_root apt-get install -y -qq --no-install-recommends \
    xvfb xauth x11-utils xdotool pulseaudio pulseaudio-utils >/dev/null
fi

echo "==> apt install ./$(basename "$deb") in the chroot"
in_root apt-get update -qq
in_root sh -c "find /usr | sort" >"$here/build-deb/usr-before"
$sudo cp "$deb" "$root/tmp/"
in_root sh -c "DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends /tmp/$(basename "$deb")" >/dev/null
in_root dpkg -L quobrel >"$here/build-deb/files"
[ -f "$root/usr/bin/quobrel" ] && [ ! -L "$root/usr/bin/quobrel" ] || { echo "FAIL: /usr/bin/quobrel is not the program"; exit 1; }
media=$(find "$root/usr/share/quobrel" -maxdepth 1 -type f \( -name '*.mid' -o -name '*.MID' -o -name '*.Mid' \) | wc -l)
[ "$media" -eq 19 ] || { echo "FAIL: $media media files in /usr/share/quobrel, not 19"; exit 1; }
[ ! -e "$root/usr/lib/quobrel" ] || { echo "FAIL: /usr/lib/quobrel exists"; exit 1; }
[ -s "$root/usr/share/applications/se.quobrel.quobrel.desktop" ] || { echo "FAIL: no desktop entry"; exit 1; }
[ -s "$root/usr/share/icons/hicolor/48x48/apps/se.quobrel.quobrel.png" ] || { echo "FAIL: no icon"; exit 1; }

echo "==> Playing \"Halt\" from /usr/bin/quobrel under Xvfb in the chroot"
work=/tmp/quobrel-package-test
$sudo rm -rf "$root$work"
$sudo mkdir -p "$root$work"
$sudo cp "$here/scripts/lib/services.sh" "$here/tests/e2e/lib.sh" "$segments" "$root$work/"
$sudo tee "$root$work/play.sh" >/dev/null <<'EOF'
set -euo pipefail
cd /tmp/quobrel-package-test
# The chroot shares the host's abstract sockets: skip the X displays in use there.
for n in $(grep -o '@/tmp/.X11-unix/X[0-9]*' /proc/net/unix | sed 's/.*X//' | sort -u); do
  touch "/tmp/.X$n-lock"
done
SEGMENTS=./segments QUOBREL_SERVICES=./services.sh
# The data folders as a user has them: the defaults, so /usr/share/quobrel.
E2E_DATA_HOME= E2E_DATA_DIRS=
. ./lib.sh
trap 'e2e_cleanup; rm -f /tmp/.X*-lock' EXIT
e2e_start_servers
record
launch /usr/bin/quobrel
play_halt_then_exit
echo "heard (s):"; cat "$e2e_work/segments"
EOF
in_root bash "$work/play.sh"
$sudo rm -rf "$root$work" "$root/tmp/$(basename "$deb")"

echo "==> apt remove quobrel, and what it pulled in"
DEBIAN_FRONTEND=noninteractive in_root apt-get remove -y -qq quobrel >/dev/null
DEBIAN_FRONTEND=noninteractive in_root apt-get autoremove -y -qq >/dev/null
left=$(while read -r f; do [ -e "$root$f" ] && [ ! -d "$root$f" ] && echo "$f"; done <"$here/build-deb/files" || true)
[ -z "$left" ] || { echo "FAIL: left behind: $left"; exit 1; }
[ -z "$(in_root find /usr -name '*quobrel*')" ] || { echo "FAIL: files named quobrel are left under /usr"; exit 1; }
in_root sh -c "find /usr | sort" >"$here/build-deb/usr-after"
if ! diff "$here/build-deb/usr-before" "$here/build-deb/usr-after" >"$here/build-deb/usr-diff"; then
  echo "FAIL: /usr differs from before the install:"; head -n 20 "$here/build-deb/usr-diff"; exit 1
fi
echo "PASS: installed with apt, played, and removed without a trace"
