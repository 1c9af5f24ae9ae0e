#!/usr/bin/env bash
# Builds the Debian source package and the binary one from the committed tree,
# and checks them with lintian: dist/quobrel_VERSION.dsc, its tarballs, and
# dist/quobrel_VERSION_ARCH.deb. The upstream tarball is `git archive` of HEAD
# without debian/. Installs the build dependencies that are missing first.
# The in-process tests run during the build; DEB_BUILD_OPTIONS=nocheck skips
# them (and DEB_BUILD_PROFILES=nocheck their build dependencies as well).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
work=$here/build-deb
. "$here/scripts/lib/deps.sh"

install_packages "${QUOBREL_PACKAGE_PACKAGES[@]}"
sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo
profiles=()
[ -z "${DEB_BUILD_PROFILES:-}" ] || profiles=(-P "${DEB_BUILD_PROFILES// /,}")
echo "==> Installing the build dependencies that are missing (apt-get build-dep)"
DEBIAN_FRONTEND=noninteractive $sudo apt-get build-dep -y -qq --no-install-recommends "${profiles[@]}" "$here" >/dev/null

git -C "$here" rev-parse --verify -q HEAD >/dev/null || { echo "==> $here is not a git checkout with a commit"; exit 1; }
[ -z "$(git -C "$here" status --porcelain --untracked-files=no)" ] ||
  echo "==> Note: changes not committed are not in the package (it is made from HEAD)"
version=$(dpkg-parsechangelog -l "$here/debian/changelog" -S Version)
upstream=${version%-*}
src=$work/quobrel-$upstream

# dpkg-buildpackage writes beside the source tree: everything in a folder of its own.
echo "==> The upstream tarball quobrel_$upstream.orig.tar.xz from $(git -C "$here" rev-parse --short HEAD)"
rm -rf "$work"
mkdir -p "$src"
git -C "$here" archive --format=tar --prefix="quobrel-$upstream/" HEAD -- . ':(exclude)debian' |
  xz -6 -T1 >"$work/quobrel_$upstream.orig.tar.xz"
tar -C "$work" -xf "$work/quobrel_$upstream.orig.tar.xz"
git -C "$here" archive --format=tar HEAD debian | tar -C "$src" -xf -

echo "==> Building the source and binary packages in $work"
(cd "$src" && dpkg-buildpackage -us -uc >"$work/build.log" 2>&1) || {
  tail -n 40 "$work/build.log"
  echo "==> The package build failed; its log: $work/build.log"
  exit 1
}
grep -E '^[0-9]+% tests passed' "$work/build.log" | sed 's/^/    the build'"'"'s tests: /' || echo "    the build ran no tests (nocheck)"

# The .changes names the .dsc and the .deb: lintian checks all three.
# Every tag, info and pedantic ones included, fails the package; the
# overridden ones are shown with the reason for each.
echo "==> lintian -I --pedantic"
lintian -I --pedantic --show-overrides --fail-on none "$work"/quobrel_"$version"_*.changes 2>&1 |
  grep -v '^running with root privileges' | tee "$work/lintian.log"
if grep -qE '^[EWIPX]: ' "$work/lintian.log"; then
  echo "==> lintian found the above; its log: $work/lintian.log"
  exit 1
fi

mkdir -p "$here/dist"
rm -f "$here"/dist/quobrel_*
cp "$work"/quobrel_"$version".dsc "$work"/quobrel_"$upstream".orig.tar.xz "$work"/quobrel_"$version".debian.tar.xz \
  "$work"/quobrel_"$version"_*.deb "$here/dist/"
echo "==> Wrote in $here/dist:"
(cd "$here/dist" && ls -s --block-size=K quobrel_*)
