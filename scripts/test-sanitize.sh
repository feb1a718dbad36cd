#!/usr/bin/env bash
# Builds Trevanik with its tests under AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test, headless, with leak detection on, ending with CTest's summary. CI=true (as CI
# sets it) builds the ci-sanitize preset, whose warnings are errors.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/packages.sh"
"$here/scripts/ensure-packages.sh" "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${RUN_PACKAGES[@]}"
cd "$here"
preset=sanitize
[ "${CI:-}" = true ] && preset=ci-sanitize
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset" -j "$(nproc)"
