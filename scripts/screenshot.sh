#!/usr/bin/env bash
# Takes a screenshot of the window under a private Xvfb: scripts/screenshot.sh [BUILD_DIR] [OUT.png]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
out=${2:-$here/docs/window.png}
mkdir -p "$(dirname "$out")"

. "$here/scripts/lib/services.sh"
trap stop_services EXIT
start_xvfb

QT_QPA_PLATFORM=xcb "$build/program/quobrel" 2>/dev/null &
app=$!
for _ in $(seq 50); do
  id=$(xdotool search --name '^Quobrel$' 2>/dev/null | head -1 || true)
  [ -n "$id" ] && break
  sleep 0.1
done
[ -n "${id:-}" ] || { echo "screenshot: the window did not appear" >&2; exit 1; }
sleep 0.5
import -window "$id" "$out"
kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true
echo "screenshot: wrote $out"
