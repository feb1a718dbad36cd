#!/usr/bin/env bash
# Builds Trevanik as users get it (the release preset) and starts its window.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/packages.sh"
"$here/scripts/ensure-packages.sh" "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}"
cd "$here"
cmake --preset release
cmake --build --preset release --target trevanik -j "$(nproc)"
exec "$here/build/release/trevanik" "$@"
