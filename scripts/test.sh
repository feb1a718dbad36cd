#!/usr/bin/env bash
# Builds Trevanik with its tests and runs every test, headless, ending with CTest's summary; then
# makes the Debian package from a Release build and checks it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/packages.sh"
"$here/scripts/ensure-packages.sh" "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" "${CHECK_PACKAGES[@]}"
cmake -S "$here" -B "$here/build/test" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$here/build/test" -j "$(nproc)"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$here/build/test" --output-on-failure -j "$(nproc)"

# The package, made as the README tells a user to make it.
package="$here/build/package"
cmake -S "$here" -B "$package" -DCMAKE_BUILD_TYPE=Release -DTREVANIK_TESTS=OFF
cmake --build "$package" -j "$(nproc)"
rm -f "$package"/trevanik_*.deb
(cd "$package" && cpack -G DEB)
"$here/scripts/check-package.sh" "$package"/trevanik_*.deb
