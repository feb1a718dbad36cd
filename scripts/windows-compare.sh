#!/usr/bin/env bash
# Converts the same folders with the Linux build's command line (build/ci, scripts/test.sh) and
# the Windows build's (build/windows, scripts/windows.sh) under Wine, and checks that both write
# the same files, byte for byte, end with the same status and fail the same pictures; then prints
# what each took.
#
#   scripts/windows-compare.sh [FOLDER...]
#
# Without folders, the hostile corpus of the tests (every kind of BMP and JPEG the program reads,
# and the damaged ones it refuses), written by the Linux build. bench/make-corpus.sh makes the
# larger corpus of photographs (/tmp/perf-corpus/jpg12 and /tmp/perf-corpus/bmp).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
linux="$here/build/ci/trevanik"
windows="$here/build/windows/trevanik.com"
[ -x "$linux" ] || { echo "No $linux: run scripts/test.sh first" >&2; exit 1; }
[ -f "$windows" ] || { echo "No $windows: run scripts/windows.sh first" >&2; exit 1; }
work="$(mktemp -d)"
source "$here/scripts/wine-env.sh"
trap 'wine_stop; rm -rf "$work"' EXIT

folders=("$@")
if [ ${#folders[@]} -eq 0 ]; then
  "$here/build/ci/fuzz/trevanik-hostile-corpus" "$work/hostile" >/dev/null
  folders=("$work/hostile")
fi

# The names of the pictures that failed, from the lines on standard error, sorted.
failed() { sed -nE 's|^.*[/\\]([^/\\]+): .*$|\1|p' "$1" | sort; }

status=0
for folder in "${folders[@]}"; do
  for size in "97 61" "640 480"; do
    set -- $size
    run="$work/$(basename "$folder")-$1x$2"
    mkdir -p "$run/linux" "$run/windows"
    start=$(date +%s.%N)
    code_linux=0
    "$linux" -q -W "$1" -H "$2" "$folder" "$run/linux" 2>"$run/linux.err" || code_linux=$?
    middle=$(date +%s.%N)
    code_windows=0
    wine "$windows" -q -W "$1" -H "$2" "$(winepath -w "$folder")" "$(winepath -w "$run/windows")" \
      2>"$run/windows.err" || code_windows=$?
    end=$(date +%s.%N)
    verdict="same files"
    if ! diff -r "$run/linux" "$run/windows" >"$run/diff"; then
      verdict="DIFFERENT FILES: $(head -3 "$run/diff" | tr '\n' ' ')"
      status=1
    elif [ "$code_linux" != "$code_windows" ]; then
      verdict="DIFFERENT STATUS: $code_linux on Linux, $code_windows on Windows"
      status=1
    elif [ "$(failed "$run/linux.err")" != "$(failed "$run/windows.err")" ]; then
      verdict="DIFFERENT FAILURES: $(diff <(failed "$run/linux.err") <(failed "$run/windows.err") | head -3 | tr '\n' ' ')"
      status=1
    fi
    printf '%s at %sx%s: %d files, status %d, %s; Linux %.2f s, Windows under Wine %.2f s\n' \
      "$(basename "$folder")" "$1" "$2" "$(ls "$run/linux" | wc -l)" "$code_linux" "$verdict" \
      "$(awk "BEGIN { print $middle - $start }")" "$(awk "BEGIN { print $end - $middle }")"
  done
done
exit $status
