#!/usr/bin/env bash
# Builds Trevanik with its tests and runs every test, headless, ending with CTest's summary.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/packages.sh"
"$here/scripts/ensure-packages.sh" "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}"
cmake -S "$here" -B "$here/build/test" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$here/build/test" -j "$(nproc)"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$here/build/test" --output-on-failure -j "$(nproc)"
