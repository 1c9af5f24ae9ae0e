#!/usr/bin/env bash
# The Debian package where it is built and installed, in Debian 12 chroots of
# its own. Builds the source and binary packages (scripts/package.sh), then:
#  1. builds the source package again in a fresh chroot that has only its
#     build dependencies, as a user, with the in-process tests;
#  2. runs its autopkgtest (debian/tests) on the .deb in the test chroot,
#     which must pass: the version, the installed files, the desktop entry and
#     metainfo, and "Halt" heard from /usr/bin/quobrel;
#  3. removes the sound engine from the installed tree and runs the
#     autopkgtest again, which must fail and say so;
#  4. the same with a media file (Halt.mid) removed;
#  5. the same with a sound engine that crashes the program as it loads;
#  6. installs the .deb with apt and removes it, and checks that nothing of it
#     is left under /usr.
# Needs root (or sudo) for the chroots.
#
#   bash scripts/package_test.sh
# The chroots are kept in $QUOBREL_CHROOT_CACHE (default /var/cache/quobrel-test)
# for the next run: bookworm-base as debootstrap made it, bookworm with the
# test tools, and bookworm-build, made anew from bookworm-base each run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cache=${QUOBREL_CHROOT_CACHE:-/var/cache/quobrel-test}
base=$cache/bookworm-base root=$cache/bookworm build=$cache/bookworm-build
out=$here/build-deb/package-test
. "$here/scripts/lib/deps.sh"
sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo

install_packages debootstrap "${QUOBREL_PACKAGE_PACKAGES[@]}"
bash "$here/scripts/package.sh"
version=$(dpkg-parsechangelog -l "$here/debian/changelog" -S Version)
deb=$(ls "$here"/dist/quobrel_"$version"_*.deb)
dsc=$here/dist/quobrel_$version.dsc
rm -rf "$out"
mkdir -p "$out"

chroot_cache=$cache
. "$here/scripts/lib/chroot.sh"
trap chroot_unmount_all EXIT
# apt's chatter goes to a log of its own, shown when it fails.
apt_in() {  # CHROOT APT-GET-ARGUMENTS...
  in_chroot "$1" apt-get -y -qq "${@:2}" >>"$out/apt.log" 2>&1 ||
    { tail -n 20 "$out/apt.log"; echo "FAIL: apt-get ${*:2} in $1"; exit 1; }
}

chroot_base
[ -x "$root/usr/bin/apt-get" ] || $sudo cp -a "$base" "$root"

echo "==> 1. Building $(basename "$dsc") in a fresh chroot with its build dependencies alone, as a user"
$sudo rm -rf "$build"
$sudo cp -a "$base" "$build"
chroot_mount "$build"
apt_in "$build" update
apt_in "$build" install --no-install-recommends build-essential
in_chroot "$build" useradd --create-home builder
$sudo mkdir -p "$build/home/builder/src"
$sudo cp "$dsc" "$here"/dist/quobrel_"${version%-*}".orig.tar.xz "$here"/dist/quobrel_"$version".debian.tar.xz \
  "$build/home/builder/src/"
apt_in "$build" build-dep --no-install-recommends "/home/builder/src/$(basename "$dsc")"
in_chroot "$build" chown -R builder: /home/builder/src
started=$(date +%s)
in_chroot "$build" runuser -u builder -- sh -c \
  "cd /home/builder/src && dpkg-source -x $(basename "$dsc") quobrel && cd quobrel && dpkg-buildpackage -us -uc -b" \
  >"$out/chroot-build.log" 2>&1 || {
  tail -n 40 "$out/chroot-build.log"
  echo "FAIL: the build in the chroot failed; its log: $out/chroot-build.log"
  exit 1
}
grep -E '^[0-9]+% tests passed' "$out/chroot-build.log" | sed 's/^/    /'
echo "    built in $(($(date +%s) - started)) s; its log: $out/chroot-build.log"
chroot_unmount_all

chroot_mount "$root"
apt_in "$root" update
# An install an earlier run left behind goes first.
in_chroot "$root" apt-get purge -y -qq quobrel >/dev/null 2>&1 || true

echo "==> 2. autopkgtest on $(basename "$deb") in $root: must pass"
if ! $sudo autopkgtest -q -o "$out/autopkgtest" "$deb" "$dsc" -- chroot "$root" >"$out/autopkgtest.log" 2>&1; then
  cat "$out/autopkgtest/installed-stdout" 2>/dev/null || tail -n 30 "$out/autopkgtest.log"
  echo "FAIL: the autopkgtest failed on a good install; its log: $out/autopkgtest.log"
  exit 1
fi
sed 's/^/    /' "$out/autopkgtest/installed-stdout"
tail -n 1 "$out/autopkgtest/summary"

echo "==> 3. autopkgtest with the sound engine removed from the installed tree: must fail"
module=$(in_chroot "$root" dpkg-query -L quobrel | grep '/quobrel-fluid\.so$')
$sudo rm "$root$module"
if $sudo autopkgtest -q -B -o "$out/autopkgtest-broken" "$dsc" -- chroot "$root" >"$out/autopkgtest-broken.log" 2>&1; then
  echo "FAIL: the autopkgtest passed without the sound engine; its log: $out/autopkgtest-broken.log"
  exit 1
fi
sed 's/^/    /' "$out/autopkgtest-broken/installed-stdout"
tail -n 1 "$out/autopkgtest-broken/summary"
grep -q "^FAIL: missing: $module, the sound engine" "$out/autopkgtest-broken/installed-stdout" ||
  { echo "FAIL: the autopkgtest did not say that the sound engine is missing"; exit 1; }

echo "==> 4. autopkgtest with a media file removed from the installed tree: must fail"
$sudo cp "$deb" "$root/tmp/"
apt_in "$root" install --reinstall "/tmp/$(basename "$deb")"
media=/usr/share/quobrel/Halt.mid
$sudo rm "$root$media"
if $sudo autopkgtest -q -B -o "$out/autopkgtest-no-media" "$dsc" -- chroot "$root" >"$out/autopkgtest-no-media.log" 2>&1; then
  echo "FAIL: the autopkgtest passed without $media; its log: $out/autopkgtest-no-media.log"
  exit 1
fi
sed 's/^/    /' "$out/autopkgtest-no-media/installed-stdout"
tail -n 1 "$out/autopkgtest-no-media/summary"
grep -q "^FAIL: missing: $media, a media file" "$out/autopkgtest-no-media/installed-stdout" ||
  { echo "FAIL: the autopkgtest did not say that $media is missing"; exit 1; }

echo "==> 5. autopkgtest with a sound engine that crashes the program as it loads: must fail"
apt_in "$root" install --reinstall "/tmp/$(basename "$deb")"
printf '%s\n' '#include <csignal>' '__attribute__((constructor)) static void Crash() { std::raise(SIGSEGV); }' >"$out/crash.cpp"
g++ -shared -fPIC -o "$out/crash.so" "$out/crash.cpp"
$sudo cp "$out/crash.so" "$root$module"
if $sudo autopkgtest -q -B -o "$out/autopkgtest-crash" "$dsc" -- chroot "$root" >"$out/autopkgtest-crash.log" 2>&1; then
  echo "FAIL: the autopkgtest passed with a program that crashes; its log: $out/autopkgtest-crash.log"
  exit 1
fi
sed 's/^/    /' "$out/autopkgtest-crash/installed-stdout"
tail -n 1 "$out/autopkgtest-crash/summary"
grep -q "^FAIL: .*ended .*of signal 11 (SIGSEGV)$" "$out/autopkgtest-crash/installed-stdout" ||
  { echo "FAIL: the autopkgtest did not say that the program crashed"; exit 1; }
$sudo rm "$root/tmp/$(basename "$deb")"
apt_in "$root" purge quobrel
apt_in "$root" autoremove

echo "==> 6. apt install ./$(basename "$deb") in $root, and apt remove"
in_chroot "$root" sh -c "find /usr | sort" >"$out/usr-before"
$sudo cp "$deb" "$root/tmp/"
apt_in "$root" install --no-install-recommends "/tmp/$(basename "$deb")"
$sudo rm "$root/tmp/$(basename "$deb")"
in_chroot "$root" dpkg -L quobrel >"$out/files"
[ -f "$root/usr/bin/quobrel" ] && [ ! -L "$root/usr/bin/quobrel" ] || { echo "FAIL: /usr/bin/quobrel is not the program"; exit 1; }
[ ! -e "$root/usr/lib/quobrel" ] || { echo "FAIL: /usr/lib/quobrel exists"; exit 1; }
apt_in "$root" remove quobrel
apt_in "$root" autoremove
left=$(while read -r f; do [ -e "$root$f" ] && [ ! -d "$root$f" ] && echo "$f"; done <"$out/files" || true)
[ -z "$left" ] || { echo "FAIL: left behind: $left"; exit 1; }
[ -z "$(in_chroot "$root" find /usr -name '*quobrel*')" ] || { echo "FAIL: files named quobrel are left under /usr"; exit 1; }
in_chroot "$root" sh -c "find /usr | sort" >"$out/usr-after"
if ! diff "$out/usr-before" "$out/usr-after" >"$out/usr-diff"; then
  echo "FAIL: /usr differs from before the install:"; head -n 20 "$out/usr-diff"; exit 1
fi
echo "PASS: built in a clean chroot with its tests; the autopkgtest passes on the package, fails without its sound engine or a media file and with a program that crashes; installed with apt and removed without a trace"
