#!/usr/bin/env bash
# Runs trevanik-batch on 100 and on 2000 small pictures and prints the peak memory of each run and
# their difference. Nothing of a picture may stay behind once it is converted, so the two peaks
# must be within a few MB; the script fails when the difference passes LIMIT_KIB.
#
#   bench/memory-flat.sh [TREVANIK_BATCH] [LIMIT_KIB]
#
# TREVANIK_BATCH defaults to the bench preset's (cmake --preset bench && cmake --build
# --preset bench); LIMIT_KIB to 4096.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
batch="${1:-$here/build/bench/bench/trevanik-batch}"
limit_kib="${2:-4096}"
if [ ! -x "$batch" ]; then
  echo "no trevanik-batch at $batch: build it, or give its path" >&2
  exit 2
fi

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

# The batch's one line, checked to have converted every picture.
run() {
  local count="$1" line
  make_pictures "$work/in$count" "$count"
  mkdir -p "$work/out$count"
  line="$("$batch" "$work/in$count" "$work/out$count" 16 16 2>/dev/null)"
  case "$line" in
    "pictures=$count "*"【成功${count}个】【失败0个】"*) ;;
    *) echo "the run of $count pictures did not convert them all: $line" >&2; exit 1 ;;
  esac
  printf '%s\n' "$line" | sed -n 's/.*peak_rss_kib=\([0-9]*\).*/\1/p'
}

small="$(run 100)"
large="$(run 2000)"
difference=$((large - small))
echo "peak_rss_kib_100=$small peak_rss_kib_2000=$large difference_kib=$difference"
if [ "$difference" -gt "$limit_kib" ]; then
  echo "the peak memory grows with the batch: by more than $limit_kib KiB" >&2
  exit 1
fi
