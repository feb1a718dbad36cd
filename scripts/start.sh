#!/usr/bin/env bash
# Builds Trevanik and starts its window.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/packages.sh"
"$here/scripts/ensure-packages.sh" "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}"
cmake -S "$here" -B "$here/build/release" -DCMAKE_BUILD_TYPE=Release -DTREVANIK_TESTS=OFF
cmake --build "$here/build/release" --target trevanik -j "$(nproc)"
exec "$here/build/release/trevanik"
