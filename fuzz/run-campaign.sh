#!/usr/bin/env bash
# Builds the fuzz targets with clang 16 (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each of them for a given time, a few at a time with one core each, then prints for
# every target its executions, coverage and findings.
#
#   fuzz/run-campaign.sh [SECONDS_PER_TARGET [BUILD_DIR [OUTPUT_DIR]]]
#
# Defaults: 900 seconds, build/fuzz, BUILD_DIR/campaign. FUZZ_PARALLEL (default 2) targets run at
# once; FUZZ_TARGETS (default "bmp jpeg profile convert_file convert_image") names them. Seeds
# are the hostile corpus and fuzz/regressions/<target>, and for the profile target the ICC
# profiles Debian's colour packages install. A target stops at its first finding (crash-,
# timeout-, oom-, leak-), which lands in OUTPUT_DIR/<target>/findings: once it is fixed, copy it
# into fuzz/regressions/<target>/, where the test suite replays it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-900}"
build="${2:-$here/build/fuzz}"
out="${3:-$build/campaign}"
parallel="${FUZZ_PARALLEL:-2}"
read -r -a targets <<<"${FUZZ_TARGETS:-bmp jpeg profile convert_file convert_image}"

# Debian 12's clang 16, with its sanitizer and libFuzzer runtimes.
"$here/scripts/ensure-packages.sh" clang-16 libclang-rt-16-dev
cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTREVANIK_FUZZ=ON -DTREVANIK_TESTS=OFF >/dev/null
cmake --build "$build" -j "$parallel" --target trevanik-hostile-corpus "${targets[@]/#/fuzz-}"

seeds="$out/seeds"
"$build/fuzz/trevanik-hostile-corpus" "$seeds" >/dev/null

run() {
  local target="$1"
  local dir="$out/$target"
  mkdir -p "$dir/corpus" "$dir/findings"
  local inputs=("$dir/corpus" "$seeds")
  if [[ -d "$here/fuzz/regressions/$target" ]]; then inputs+=("$here/fuzz/regressions/$target"); fi
  if [[ "$target" == profile && -d /usr/share/color/icc ]]; then inputs+=(/usr/share/color/icc); fi
  # A failing run is a finding, reported below; the campaign goes on. The font libraries' caches,
  # which the targets that draw on a panel load, live as long as the process: the test suite's
  # suppressions keep them from passing for a leak at the end.
  QT_QPA_PLATFORM=offscreen LSAN_OPTIONS="suppressions=$here/tests/lsan.supp:print_suppressions=0" \
    "$build/fuzz/fuzz-$target" "${inputs[@]}" \
    -max_total_time="$seconds" -timeout=2 -rss_limit_mb=2560 -print_final_stats=1 \
    -artifact_prefix="$dir/findings/" >"$dir/log" 2>&1 || true
}

# A target that stops early (at its first finding) frees its core for the next one.
running=0
for target in "${targets[@]}"; do
  if ((running >= parallel)); then
    wait -n
    running=$((running - 1))
  fi
  run "$target" &
  running=$((running + 1))
done
wait

printf '%-14s %12s %9s %6s %7s %7s %s\n' target executions "exec/s" cov features corpus findings
for target in "${targets[@]}"; do
  log="$out/$target/log"
  executions=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{print $2}' | tail -1)
  speed=$(grep -oE 'exec/s: [0-9]+' "$log" | awk '{print $2}' | tail -1)
  cov=$(grep -oE ' cov: [0-9]+' "$log" | awk '{print $2}' | tail -1)
  features=$(grep -oE ' ft: [0-9]+' "$log" | awk '{print $2}' | tail -1)
  kept=$(find "$out/$target/corpus" -type f | wc -l)
  findings=$(find "$out/$target/findings" -type f | wc -l)
  printf '%-14s %12s %9s %6s %7s %7s %s\n' "$target" "${executions:-?}" "${speed:-?}" "${cov:-?}" \
    "${features:-?}" "$kept" "$findings"
done
