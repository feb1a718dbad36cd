#!/usr/bin/env bash
# Checks that every C++ file of the tree is laid out as .clang-format says, naming each line
# that is not; `clang-format -i FILE` lays a file out so. Installs clang-format when missing.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/packages.sh"
"$here/scripts/ensure-packages.sh" "${FORMAT_PACKAGES[@]}"
cd "$here"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
echo "format check: every C++ file is laid out as .clang-format says"
