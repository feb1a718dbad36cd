#!/usr/bin/env bash
# Makes the Debian package from a release build (cpack -G DEB) and checks it with
# scripts/check-package.sh: its files, a stripped binary that starts, the copyright file, the
# dependencies, desktop-file-validate, appstreamcli validate-tree and lintian.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/packages.sh"
"$here/scripts/ensure-packages.sh" "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" "${CHECK_PACKAGES[@]}"
cd "$here"
cmake --preset release
cmake --build --preset release -j "$(nproc)"
rm -f build/release/trevanik_*.deb
(cd build/release && cpack -G DEB)
"$here/scripts/check-package.sh" build/release/trevanik_*.deb
