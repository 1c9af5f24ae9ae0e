#!/usr/bin/env bash
# Proves the README's two commands as a newcomer meets them, each on a fresh
# Debian 12 of its own (a copy of debootstrap's base system, with git), from a
# clone of what is committed here:
#  1. the run command, run first, as a user with sudo: it must install what it
#     needs, build the program without its tests, and show the window on an X
#     display (an Xvfb of this script's own, on the host);
#  2. on another fresh copy, as root, the test command alone must pass.
# The commands are those of the README's first shell block. Needs root (or
# sudo) for the chroots, which share scripts/package_test.sh's cache
# ($QUOBREL_CHROOT_CACHE, default /var/cache/quobrel-test): fresh-run and
# fresh-test are left there for a look until the next run.
#
#   bash scripts/fresh_test.sh [run|test]   (only the one command)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
chroot_cache=${QUOBREL_CHROOT_CACHE:-/var/cache/quobrel-test}
out=$here/build-fresh
. "$here/scripts/lib/deps.sh"
. "$here/scripts/lib/chroot.sh"
only=${1:-}

install_packages debootstrap git xvfb x11-utils xdotool imagemagick
git -C "$here" rev-parse --verify -q HEAD >/dev/null || { echo "==> $here is not a git checkout with a commit"; exit 1; }
[ -z "$(git -C "$here" status --porcelain --untracked-files=no)" ] ||
  echo "==> Note: changes not committed are not proved (the chroots get a clone of HEAD)"
# The README's first shell block: the run command, then the test command.
commands=$(awk '/^```(sh|bash)$/ { if (f) exit; f = 1; next } /^```/ { if (f) exit } f' "$here/README.md" |
  sed 's/[[:space:]]*#.*$//; /^[[:space:]]*$/d')
run_command=$(sed -n 1p <<<"$commands") test_command=$(sed -n 2p <<<"$commands")
[ -n "$run_command" ] && [ -n "$test_command" ] || { echo "FAIL: no two commands in the README's first shell block"; exit 1; }
rm -rf "$out"
mkdir -p "$out"

xvfb_pid= run_pid=
finish() {
  [ -z "$run_pid" ] || kill -- "-$run_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  chroot_unmount_all
}
trap finish EXIT
chroot_base

# A fresh copy of the base in $chroot_cache/NAME, mounted, with PACKAGES.
fresh() {  # NAME PACKAGE...
  local ch=$chroot_cache/$1
  chroot_fresh "$1"
  chroot_mount "$ch"
  { in_chroot "$ch" apt-get update -qq && in_chroot "$ch" apt-get install -y -qq --no-install-recommends "${@:2}"; } \
    >>"$out/$1-setup.log" 2>&1 || { tail -n 20 "$out/$1-setup.log"; echo "FAIL: ${*:2} could not be installed in $ch"; exit 1; }
}
clone_into() {  # CHROOT USER FOLDER
  $chroot_sudo git clone -q "$here" "$1$3"
  in_chroot "$1" chown -R "$2:" "$3"
}
minutes() { awk -v s="$(($(date +%s) - $1))" 'BEGIN { printf "%d min %02d s", s / 60, s % 60 }'; }

if [ "$only" != test ]; then
  echo "==> 1. \"$run_command\" first, on a fresh Debian 12, as a user with sudo, on an X display"
  ch=$chroot_cache/fresh-run
  # A desktop user's machine: sudo (without a password here), and git.
  fresh fresh-run git ca-certificates sudo
  in_chroot "$ch" useradd --create-home --shell /bin/bash newcomer
  echo 'newcomer ALL=(ALL) NOPASSWD: ALL' | $chroot_sudo tee "$ch/etc/sudoers.d/newcomer" >/dev/null
  clone_into "$ch" newcomer /home/newcomer/quobrel
  # The display: an Xvfb on the host, whose socket the chroot sees.
  : >"$out/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$out/display" >"$out/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do grep -q '^[0-9]' "$out/display" && break; sleep 0.05; done
  display=:$(head -1 "$out/display")
  $chroot_sudo mkdir -p "$ch/tmp/.X11-unix"
  $chroot_sudo mount --bind /tmp/.X11-unix "$ch/tmp/.X11-unix"
  chroot_mounted+=("$ch/tmp/.X11-unix")
  started=$(date +%s)
  setsid $chroot_sudo chroot "$ch" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/home/newcomer LANG=C.UTF-8 \
    DISPLAY="$display" /usr/sbin/runuser -u newcomer -- bash -c "cd ~/quobrel && $run_command" >"$out/run.log" 2>&1 &
  run_pid=$!
  window=
  for _ in $(seq 3600); do
    window=$(DISPLAY=$display xdotool search --onlyvisible --name '^Quobrel$' 2>/dev/null | head -1 || true)
    [ -n "$window" ] && break
    kill -0 "$run_pid" 2>/dev/null || break
    sleep 0.5
  done
  if [ -z "$window" ]; then
    tail -n 30 "$out/run.log"
    echo "FAIL: \"$run_command\", run first on a fresh machine, showed no window; its log: $out/run.log"
    exit 1
  fi
  sleep 1
  DISPLAY=$display import -window "$window" "$out/window.png" 2>/dev/null || true
  echo "    the window is up after $(minutes "$started") (a picture of it: $out/window.png)"
  kill -- "-$run_pid" 2>/dev/null || true
  wait "$run_pid" 2>/dev/null || true
  run_pid=
  grep '^==>' "$out/run.log" | sed 's/^/    /'
  [ ! -e "$ch/home/newcomer/quobrel/build/tests" ] || { echo "FAIL: the run command built the tests"; exit 1; }
  ! in_chroot "$ch" dpkg-query -W libgtest-dev >/dev/null 2>&1 || { echo "FAIL: the run command installed googletest"; exit 1; }
  echo "    no test was built, and googletest was not installed"
  chroot_unmount_all
  kill "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=
fi

if [ "$only" != run ]; then
  echo "==> 2. \"$test_command\" alone, on another fresh Debian 12, as root"
  ch=$chroot_cache/fresh-test
  fresh fresh-test git ca-certificates
  clone_into "$ch" root /root/quobrel
  started=$(date +%s)
  if ! in_chroot "$ch" bash -c "cd /root/quobrel && $test_command" >"$out/test.log" 2>&1; then
    tail -n 40 "$out/test.log"
    echo "FAIL: \"$test_command\" alone failed on a fresh machine; its log: $out/test.log"
    exit 1
  fi
  grep -E '^==>|tests passed|^fuzz:' "$out/test.log" | sed 's/^/    /'
  echo "    passed in $(minutes "$started")"
  chroot_unmount_all
fi
case $only in
  run) echo "PASS: on a fresh Debian 12 the README's run command, run first, shows the window" ;;
  test) echo "PASS: on a fresh Debian 12 the README's test command alone passes" ;;
  *) echo "PASS: on fresh Debian 12 machines the README's run command, run first, shows the window, and its test command alone passes" ;;
esac
