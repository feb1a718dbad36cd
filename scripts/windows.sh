#!/usr/bin/env bash
# Builds the Windows program and its tests on Debian with MinGW-w64 (the windows preset), then
# runs the tests under Wine. libjpeg-turbo, Little CMS and GoogleTest are built for Windows once,
# from Debian's source packages, into build/windows-deps, and kept there; Wine's prefix is kept in
# build/windows/wine. The program is build/windows/trevanik.exe, one file with nothing to ship
# beside it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/packages.sh"
"$here/scripts/ensure-packages.sh" "${WINDOWS_PACKAGES[@]}"
"$here/scripts/windows-deps.sh" "$here/build/windows-deps"
cd "$here"
cmake --preset windows
cmake --build --preset windows -j "$(nproc)"
source "$here/scripts/wine-env.sh"
trap wine_stop EXIT
ctest --preset windows -j "$(nproc)"
