#!/usr/bin/env bash
# Installs what is missing, builds Quobrel with its tests, and runs every test.
# The end-to-end tests get a private Xvfb and PulseAudio, stopped afterwards.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${QUOBREL_TEST_BUILD:-$here/build-test}
. "$here/scripts/lib/deps.sh"

install_packages "${QUOBREL_TEST_PACKAGES[@]}"

echo "==> Configuring and building in $build (warnings are errors)"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOBREL_WERROR=ON >/dev/null
cmake --build "$build"

. "$here/scripts/lib/services.sh"
trap stop_services EXIT
echo "==> Starting a private Xvfb and PulseAudio for the end-to-end tests"
start_xvfb
start_pulse

echo "==> Running the tests"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
