#!/usr/bin/env bash
# Times Trevanik's batch against the tools a user would pick instead, in one run, on the same
# files, and prints one table.
#
#   bench/compare.sh [CORPUS] [RUNS]
#
# CORPUS (default /tmp/perf-corpus) holds jpg12/ (camera JPEGs of about 12 MP) and bmp/ (24-bit
# BMPs of about 2.8 MP). When it is missing, the script makes it with bench/make-corpus.sh (real
# photographs from Debian packages; another script can be named with MAKE_CORPUS) if that is
# there; otherwise it says what to put where. Three jobs: jpg12 -> 640x480, jpg12 -> 1920x1080,
# bmp -> 640x480, each an exact stretch written as a baseline JPEG of quality 75 with optimised
# Huffman codes and 4:2:0.
#
# For each job, RUNS timed rounds (default 3) after one untimed round; in each round every
# program runs once, in turn, each peer once on one core and once on both:
#   Trevanik     trevanik-batch: the real Start command in batch mode, offscreen, as it runs (the
#                interface thread and two decoding threads)
#   Trevanik command line
#                trevanik -q -W W -H H SOURCE TARGET: the same folder run from a terminal, without
#                the window; its start-up counts, as a peer's does
#   peers        vipsthumbnail, Pillow (draft + BOX), ImageMagick and GraphicsMagick (-scale, with
#                a size hint for JPEG); "-1core": pinned to the first core, one thread; "-2core":
#                vipsthumbnail with its own threads, the others with the files split between two
#                processes of one thread each, as `xargs -P 2` runs them
#   floor        trevanik-floor, libjpeg alone: the decode at the scale Trevanik uses plus the
#                encode of the output, nothing else; "-1core" pinned to the first core, "-2core"
#                the pictures shared by two threads
# Times are milliseconds per picture: the wall-clock median, least and most of the runs, and the
# median CPU time (user + system, of every thread and child process). A peer's start-up counts,
# as it does for a user; Trevanik's is left out, as a user clicks Start in a window already open.
# The ratios are against the fastest two-core peer, the least CPU time of any peer, and the
# two-core floor. The PSNR is that of Trevanik's stretched picture, before the JPEG step, against
# the exact area average of the full-size decode (trevanik-quality), least and median over the
# pictures.
#
# Needs apt-get (as root) for the peer tools when they are missing. Builds into BUILD (default
# build/bench under the repository), writes outputs and logs under OUT (default
# /tmp/trevanik-compare), and the table to OUT/table.md as well.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
CORPUS="${1:-/tmp/perf-corpus}"
RUNS="${2:-3}"
BUILD="${BUILD:-$here/build/bench}"
OUT="${OUT:-/tmp/trevanik-compare}"
MAKE_CORPUS="${MAKE_CORPUS:-$here/bench/make-corpus.sh}"
PYTHON=/usr/bin/python3  # the system's, which Debian's Pillow belongs to

# ---- the corpus ---------------------------------------------------------------------------
if [ ! -d "$CORPUS/jpg12" ] || [ ! -d "$CORPUS/bmp" ]; then
  if [ -x "$MAKE_CORPUS" ] || [ -f "$MAKE_CORPUS" ]; then
    bash "$MAKE_CORPUS" "$CORPUS"
  else
    cat >&2 <<EOF
No corpus in $CORPUS. Put camera JPEGs of about 12 MP (4000 x 3000, baseline, 4:2:0) in
$CORPUS/jpg12/ and 24-bit uncompressed BMPs of about 2.8 MP (1920 x 1440) in $CORPUS/bmp/, or
name a script that makes them with MAKE_CORPUS=... (it is called with the corpus folder).
EOF
    exit 1
  fi
fi

# ---- the tools ----------------------------------------------------------------------------
missing=()
for pair in vipsthumbnail:libvips-tools gm:graphicsmagick taskset:util-linux; do
  command -v "${pair%%:*}" > /dev/null || missing+=("${pair#*:}")
done
[ -x /usr/bin/mogrify ] || missing+=(imagemagick)
"$PYTHON" -c 'import PIL' 2> /dev/null || missing+=(python3-pil)
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

cmake -S "$here" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DTREVANIK_TESTS=OFF \
  -DTREVANIK_BENCH=ON > /dev/null
cmake --build "$BUILD" -j2 --target trevanik trevanik-batch trevanik-floor trevanik-quality > /dev/null

rm -rf "$OUT"
mkdir -p "$OUT"
cat > "$OUT/pillow.py" <<'EOF'
# Pillow: a JPEG drafted (decoded reduced, staying at least twice the size), then BOX.
import os, sys
from PIL import Image
width, height, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
for path in sys.argv[4:]:
    image = Image.open(path)
    if image.format == 'JPEG':
        image.draft('RGB', (2 * width, 2 * height))
    image = image.convert('RGB').resize((width, height), Image.BOX)
    name = os.path.splitext(os.path.basename(path))[0] + '.jpg'
    image.save(os.path.join(out, name), 'JPEG', quality=75, optimize=True, subsampling=2,
               progressive=False)
EOF

# ---- timing -------------------------------------------------------------------------------
# A peer's command line for a job, for bash -c, over the files given after the program's name;
# $kind, $dst, $W and $H are set by the caller.
peer_command() {
  local program=$1 jpeg_im="" jpeg_gm=""
  shift
  if [ "$kind" = jpg12 ]; then
    jpeg_im="-define jpeg:size=$((2 * W))x$((2 * H))"
    jpeg_gm="-size $((2 * W))x$((2 * H))"
  fi
  local vips_out="$dst/%s.jpg[Q=75,optimize_coding=true,strip=true,interlace=false,subsample_mode=on]"
  case $program in
    vipsthumbnail) echo "vipsthumbnail $* -s '${W}x${H}!' -o '$vips_out'" ;;
    pillow) echo "$PYTHON $OUT/pillow.py $W $H $dst $*" ;;
    imagemagick) echo "/usr/bin/mogrify $jpeg_im -path $dst -format jpg -scale '${W}x${H}!' -quality 75 -sampling-factor 2x2,1x1,1x1 -define jpeg:optimize-coding=true -interlace none -strip $*" ;;
    # GraphicsMagick puts the name as given under the output folder, so it is given bare.
    graphicsmagick) echo "cd $src && gm mogrify $jpeg_gm -output-directory $dst -format jpg -scale '${W}x${H}!' -quality 75 -sampling-factor 2x2 -define jpeg:optimize-coding=true -interlace None -strip ${*##*/}" ;;
  esac
}

# Runs a command line and prints its wall-clock and CPU milliseconds (user + system, its children
# included), "wall cpu".
timed() {
  local TIMEFORMAT='%3R %3U %3S' report
  report=$( { time bash -c "$1" > /dev/null 2>> "$2"; } 2>&1 ) || return 1
  awk '{printf "%.3f %.3f", 1000 * $1, 1000 * ($2 + $3)}' <<< "${report##*$'\n'}"
}

# Median, least and most of the numbers given, as "median min max".
spread() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {printf "%.1f %.1f %.1f", v[int((NR + 1) / 2)], v[1], v[NR]}'; }
median() { spread "$@" | cut -d' ' -f1; }
field() { sed -n "s/.*[ ^]$1=\([^ ]*\).*/\1/p" <<< "$2"; }

# One run of a program on the current job; prints its milliseconds per picture, "wall cpu".
run_once() {
  local program=$1 dst="$OUT/out/$1" line report peer files half
  rm -rf "$dst"
  mkdir -p "$dst"
  case $program in
    Trevanik)
      line=$("$BUILD/trevanik-batch" "$src" "$dst" "$W" "$H" 1 2> "$OUT/$program.log")
      echo "$(field ms_per_picture_median "$line") $(field cpu_ms_per_picture_median "$line")" ;;
    Trevanik-cli)
      report=$(timed "'$BUILD/trevanik' -q -W $W -H $H '$src' '$dst'" "$OUT/$program.log") || return 1
      awk -v n="$count" '{printf "%.2f %.2f", $1 / n, $2 / n}' <<< "$report" ;;
    floor-1core | floor-2core)
      local threads=1 pin="taskset -c 0"
      [ "$program" = floor-2core ] && threads=2 pin=""
      line=$($pin "$BUILD/bench/trevanik-floor" "$src" "$W" "$H" 1 "$threads" 2> "$OUT/$program.log")
      field scales "$line" > "$OUT/floor.scales"
      echo "$(field ms_per_picture_median "$line") $(field cpu_ms_per_picture_median "$line")" ;;
    *)
      peer=${program%-*}
      files=("$src"/*)
      if [ "$program" = vipsthumbnail-2core ]; then
        report=$(timed "$(peer_command "$peer" "${files[@]}")" "$OUT/$program.log") || return 1
      elif [ "${program##*-}" = 1core ]; then
        local all
        printf -v all '%q' "$(peer_command "$peer" "${files[@]}")"
        report=$(timed "VIPS_CONCURRENCY=1 OMP_NUM_THREADS=1 taskset -c 0 bash -c $all" \
                       "$OUT/$program.log") || return 1
      else
        local first second
        half=$(( (count + 1) / 2 ))
        printf -v first '%q' "$(peer_command "$peer" "${files[@]:0:half}")"
        printf -v second '%q' "$(peer_command "$peer" "${files[@]:half}")"
        report=$(timed "OMP_NUM_THREADS=1 bash -c $first & one=\$!
                        OMP_NUM_THREADS=1 bash -c $second & two=\$!
                        wait \$one; a=\$?; wait \$two; b=\$?; [ \$a = 0 ] && [ \$b = 0 ]" \
                       "$OUT/$program.log") || return 1
      fi
      awk -v n="$count" '{printf "%.2f %.2f", $1 / n, $2 / n}' <<< "$report"
      [ "$(find "$dst" -name '*.jpg' | wc -l)" = "$count" ] || echo "  $program wrote too few files" >&2 ;;
  esac
}

programs=(Trevanik Trevanik-cli vipsthumbnail-2core vipsthumbnail-1core pillow-2core pillow-1core
          imagemagick-2core imagemagick-1core graphicsmagick-2core graphicsmagick-1core floor-2core
          floor-1core)
cat "$CORPUS"/jpg12/* "$CORPUS"/bmp/* > /dev/null  # into the page cache
results="$OUT/results.txt"
: > "$results"
loads=""
for job in "jpg12 640 480" "jpg12 1920 1080" "bmp 640 480"; do
  read -r kind W H <<< "$job"
  src="$CORPUS/$kind"
  count=$(find "$src" -maxdepth 1 -type f ! -name '.*' | wc -l)
  name="$kind -> ${W}x${H}"
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  loads+="$name: $load; "
  echo "== $name ($count pictures, load $load)" >&2
  # The programs take turns, run after run, so that a change in the machine's load falls on
  # all of them alike; the first round is not timed.
  declare -A walls=() cpus=()
  for run in $(seq 0 "$RUNS"); do
    for program in "${programs[@]}"; do
      if ! ms=$(run_once "$program"); then
        echo "  $program failed, see $OUT/$program.log" >&2
        continue
      fi
      if [ "$run" != 0 ]; then
        walls[$program]+="${ms% *} "
        cpus[$program]+="${ms#* } "
      fi
    done
  done
  for program in "${programs[@]}"; do
    [ -n "${walls[$program]:-}" ] || continue
    # shellcheck disable=SC2086  # the times are one word each
    figures="$(spread ${walls[$program]}) $(median ${cpus[$program]})"
    case $program in
      Trevanik) echo "$name|Trevanik|$figures|trevanik" ;;
      Trevanik-cli) echo "$name|Trevanik command line|$figures|trevanik-cli" ;;
      floor-*) echo "$name|$program: libjpeg alone (decoded at $(cat "$OUT/floor.scales"))|$figures|$program" ;;
      *-2core) echo "$name|$program|$figures|peer2" ;;
      *) echo "$name|$program|$figures|peer1" ;;
    esac
  done >> "$results"
  unset walls cpus

  line=$("$BUILD/bench/trevanik-quality" "$src" "$W" "$H" 2> /dev/null)
  echo "$name|psnr|$(field psnr_db_min "$line") $(field median "$line")|psnr" >> "$results"
done

# ---- the table ----------------------------------------------------------------------------
{
  echo "ms per picture, $RUNS runs; $(nproc) cores; $(date -u +%Y-%m-%d); load average at each job's"
  echo "start: $loads"
  echo
  echo "| job | program | wall median | min | max | CPU | x fastest 2-core peer | CPU x least peer CPU | x 2-core floor | PSNR dB (least / median) |"
  echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|"
  awk -F'|' '
    { job[NR] = $1; who[NR] = $2; split($3, t, " "); med[NR] = t[1]; lo[NR] = t[2]; hi[NR] = t[3]; cpu[NR] = t[4]; kind[NR] = $4
      if ($4 == "peer2" && (!($1 in best) || t[1] < best[$1])) best[$1] = t[1]
      if (($4 == "peer1" || $4 == "peer2") && (!($1 in leastCpu) || t[4] < leastCpu[$1])) leastCpu[$1] = t[4]
      if ($4 == "floor-2core") floor[$1] = t[1]
      if ($4 == "psnr") psnr[$1] = t[1] " / " t[2] }
    END {
      for (i = 1; i <= NR; i++) {
        if (kind[i] == "psnr") continue
        ratioPeer = best[job[i]] > 0 ? sprintf("%.2f", med[i] / best[job[i]]) : "-"
        ratioCpu = leastCpu[job[i]] > 0 ? sprintf("%.2f", cpu[i] / leastCpu[job[i]]) : "-"
        ratioFloor = floor[job[i]] > 0 ? sprintf("%.2f", med[i] / floor[job[i]]) : "-"
        quality = kind[i] == "trevanik" ? psnr[job[i]] : ""
        if (kind[i] == "floor-2core") { ratioFloor = "" }
        printf "| %s | %s | %.1f | %.1f | %.1f | %.1f | %s | %s | %s | %s |\n", job[i], who[i], med[i], lo[i], hi[i], cpu[i], ratioPeer, ratioCpu, ratioFloor, quality
      }
    }' "$results"
} | tee "$OUT/table.md"
