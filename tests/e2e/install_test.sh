#!/usr/bin/env bash
# Installs into a temporary prefix, checks the desktop files and where the
# program, its sound engine and its media files go, and runs the installed
# program: it finds its engine where the install put it and, with the prefix's
# share folder among the data folders, its media files, and plays, in its
# window and with --export.
#
#   install_test.sh BUILD_DIR SEGMENTS_TOOL
set -euo pipefail
BUILD=$1 SEGMENTS=$2
. "$(dirname "$0")/lib.sh"
e2e_start_servers

prefix=$e2e_work/prefix
cmake --install "$BUILD" --prefix "$prefix" >/dev/null
desktop-file-validate "$prefix/share/applications/se.quobrel.quobrel.desktop" || fail "desktop entry"
appstreamcli validate --pedantic --no-net "$prefix/share/metainfo/se.quobrel.quobrel.metainfo.xml" >/dev/null || fail "metainfo"
[ -s "$prefix/share/icons/hicolor/scalable/apps/se.quobrel.quobrel.svg" ] || fail "no scalable icon"
for size in 16 32 48 64 128 256; do
  [ -s "$prefix/share/icons/hicolor/${size}x${size}/apps/se.quobrel.quobrel.png" ] || fail "no ${size}x${size} icon"
done
[ -f "$prefix/bin/quobrel" ] && [ ! -L "$prefix/bin/quobrel" ] && [ -x "$prefix/bin/quobrel" ] ||
  fail "bin/quobrel is not the program"
media=$(find "$prefix/share/quobrel" -maxdepth 1 -type f \( -name '*.mid' -o -name '*.MID' -o -name '*.Mid' \) | wc -l)
[ "$media" -eq 19 ] || fail "$media media files installed in share/quobrel, not 19"
[ -z "$(find "$prefix/bin" -mindepth 1 ! -name quobrel)" ] || fail "more than the program in bin/"
module=$(find "$prefix/lib" -name quobrel-fluid.so)
[ -n "$module" ] && [ "$(find "$prefix/lib" -type f | wc -l)" -eq 1 ] || fail "lib/ does not hold the sound engine alone"

# The prefix's share folder is one of the system's data folders, as /usr/local
# and /usr are by default.
E2E_DATA_DIRS=$prefix/share
record
launch "$prefix/bin/quobrel"
play_halt_then_exit
grep -q . "$e2e_work/stderr" && fail "the installed program complained"
# Without its window too: the engine and the same files, found from bin/.
XDG_DATA_HOME=$e2e_work/no-data XDG_DATA_DIRS=$prefix/share "$prefix/bin/quobrel" --export Halt "$e2e_work/halt.wav" ||
  fail "the installed program's --export failed"
[ -s "$e2e_work/halt.wav" ] || fail "the installed program's --export wrote nothing"
echo "PASS: installed, valid, and heard"
