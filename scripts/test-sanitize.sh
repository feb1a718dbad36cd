#!/usr/bin/env bash
# Builds Trevanik with its tests under AddressSanitizer and UndefinedBehaviorSanitizer (the
# sanitize preset) and runs every test, headless, with leak detection on, ending with CTest's
# summary.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/packages.sh"
"$here/scripts/ensure-packages.sh" "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}"
cd "$here"
cmake --preset sanitize
cmake --build --preset sanitize -j "$(nproc)"
ctest --preset sanitize -j "$(nproc)"
