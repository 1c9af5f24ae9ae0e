#!/usr/bin/env bash
# Installs what is missing, builds Quobrel (the program alone: no tests or
# benchmarks), and starts it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build
. "$here/scripts/lib/deps.sh"

install_packages "${QUOBREL_RUN_PACKAGES[@]}"
# A tree scripts/quick.sh configured keeps its tests: only the program's
# targets are built here either way.
if [ -f "$build/CMakeCache.txt" ]; then
  echo "==> Building the program in $build"
else
  echo "==> Configuring (without the tests) and building the program in $build"
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOBREL_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target quobrel
echo "==> Starting Quobrel"
exec "$build/program/quobrel" "$@"
