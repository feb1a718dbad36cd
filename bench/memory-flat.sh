#!/usr/bin/env bash
# Runs a folder run on 100 and on 2000 small pictures, in the window (trevanik-batch) and from the
# command line (trevanik), and prints the peak memory of each run and the difference for each.
# Nothing of a picture may stay behind once it is converted, so the two peaks must be within a few
# MB; the script fails when a difference passes LIMIT_KIB.
#
#   bench/memory-flat.sh [TREVANIK_BATCH] [LIMIT_KIB] [TREVANIK]
#
# TREVANIK_BATCH and TREVANIK default to the bench preset's (cmake --preset bench && cmake
# --build --preset bench); LIMIT_KIB to 4096. GNU time measures the command line's peak; the
# script installs it (package time) when it is missing.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
batch="${1:-$here/build/bench/trevanik-batch}"
limit_kib="${2:-4096}"
trevanik="${3:-$here/build/bench/trevanik}"
for program in "$batch" "$trevanik"; do
  if [ ! -x "$program" ]; then
    echo "no program at $program: build it, or give its path" >&2
    exit 2
  fi
done
"$here/scripts/ensure-packages.sh" time

# Folders in memory where there are any: the figures are about the program, not the disk.
base="${TMPDIR:-/tmp}"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then base=/dev/shm; fi
work="$(mktemp -d "$base/trevanik-memory-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# A 24-bit BMP of 16 x 16 pixels: 54 bytes of headers (file size 822, pixels at 54, 768 bytes of
# rows of 48 bytes, no padding), then random rows. Sixteen different pictures, each written to
# every sixteenth name by one tee.
bmp_headers='BM\066\003\0\0\0\0\0\0\066\0\0\0\050\0\0\0\020\0\0\0\020\0\0\0\001\0\030\0\0\0\0\0\0\003\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0'
make_pictures() {
  local folder="$1" count="$2" kind i name
  mkdir -p "$folder"
  for ((kind = 0; kind < 16; kind++)); do
    local names=()
    for ((i = kind; i < count; i += 16)); do
      printf -v name '%s/%05d.bmp' "$folder" "$i"
      names+=("$name")
    done
    # shellcheck disable=SC2059 # the headers are written as octal escapes of the format
    { printf "$bmp_headers"; head -c 768 /dev/urandom; } | tee "${names[@]}" > /dev/null
  done
}

# The peak memory in KiB of a run in the window, checked to have converted every picture.
run_window() {
  local count="$1" line
  rm -rf "$work/out$count"
  mkdir -p "$work/out$count"
  line="$("$batch" "$work/in$count" "$work/out$count" 16 16 2>/dev/null)"
  case "$line" in
    "pictures=$count "*"【成功${count}个】【失败0个】"*) ;;
    *) echo "the window's run of $count pictures did not convert them all: $line" >&2; exit 1 ;;
  esac
  printf '%s\n' "$line" | sed -n 's/.*peak_rss_kib=\([0-9]*\).*/\1/p'
}

# The same from the command line, which exits with 0 only when every picture was converted.
run_command_line() {
  local count="$1"
  rm -rf "$work/out$count"
  mkdir -p "$work/out$count"
  if ! /usr/bin/time -f '%M' -o "$work/peak" "$trevanik" -q -W 16 -H 16 "$work/in$count" \
       "$work/out$count"; then
    echo "the command line's run of $count pictures did not convert them all" >&2
    exit 1
  fi
  cat "$work/peak"
}

make_pictures "$work/in100" 100
make_pictures "$work/in2000" 2000
status=0
for way in window command_line; do
  small="$("run_$way" 100)"
  large="$("run_$way" 2000)"
  difference=$((large - small))
  echo "$way: peak_rss_kib_100=$small peak_rss_kib_2000=$large difference_kib=$difference"
  if [ "$difference" -gt "$limit_kib" ]; then
    echo "$way: the peak memory grows with the batch: by more than $limit_kib KiB" >&2
    status=1
  fi
done
exit "$status"
