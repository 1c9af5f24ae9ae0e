#!/usr/bin/env bash
# Installs what is missing, builds Quobrel, and starts it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/lib/deps.sh"

install_packages "${QUOBREL_RUN_PACKAGES[@]}"
echo "==> Configuring and building in $here/build"
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build"
echo "==> Starting Quobrel"
exec "$here/build/program/quobrel"
