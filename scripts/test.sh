#!/usr/bin/env bash
# Builds Trevanik with its tests as CI does (the ci preset: warnings are errors) and runs every
# test, headless, ending with CTest's summary. `ctest --preset dev` in a dev build is the everyday
# loop: it leaves out the tests labelled slow.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/packages.sh"
"$here/scripts/ensure-packages.sh" "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${RUN_PACKAGES[@]}"
cd "$here"
cmake --preset ci
cmake --build --preset ci -j "$(nproc)"
ctest --preset ci -j "$(nproc)"
