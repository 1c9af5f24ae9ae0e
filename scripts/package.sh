#!/usr/bin/env bash
# Builds the Debian package and checks it with lintian: dist/quobrel_VERSION_ARCH.deb
# Installs the build dependencies that are missing first.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
work=$here/build-deb
. "$here/scripts/lib/deps.sh"

install_packages "${QUOBREL_PACKAGE_PACKAGES[@]}"
sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo
echo "==> Installing the build dependencies that are missing (apt-get build-dep)"
DEBIAN_FRONTEND=noninteractive $sudo apt-get build-dep -y -qq --no-install-recommends "$here" >/dev/null

# dpkg-buildpackage writes beside the source tree, so the tree is copied
# into a folder of its own, without build folders or earlier packages.
echo "==> Building the package in $work"
rm -rf "$work"
mkdir -p "$work/src"
tar -C "$here" --exclude='./build*' --exclude=./.git --exclude=./dist -cf - . | tar -C "$work/src" -xf -
(cd "$work/src" && dpkg-buildpackage -us -uc -b >"$work/build.log" 2>&1) || {
  tail -n 40 "$work/build.log"
  echo "==> The package build failed; its log: $work/build.log"
  exit 1
}

echo "==> lintian"
lintian --fail-on error,warning --info "$work"/quobrel_*.changes

mkdir -p "$here/dist"
rm -f "$here"/dist/quobrel_*.deb
cp "$work"/quobrel_*.deb "$here/dist/"
echo "==> Wrote $(ls "$here"/dist/quobrel_*.deb) ($(du -k "$here"/dist/quobrel_*.deb | cut -f1) kB)"
