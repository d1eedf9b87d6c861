#!/usr/bin/env bash
# The long fuzzing run: every fuzz target (or those named) for a given time or number of
# executions, under AddressSanitizer and UndefinedBehaviorSanitizer, each growing its own
# corpus in BUILD/corpus/TARGET from its seeds. Prints a table of targets, executions,
# corpus sizes and findings, and keeps it in BUILD/fuzz-long.tsv; a finding is kept as
# BUILD/artifacts/TARGET-crash-... (put it among the target's seeds once it is mended, so
# `make test` replays it). Exits 1 when any target found something.
#
#   scripts/fuzz-long.sh BUILD SECONDS [RUNS] [JOBS] [TARGET...]
#
# SECONDS bounds each target's time; RUNS (0: no bound) its executions, so
# `scripts/fuzz-long.sh build-fuzz 3600 1000000` runs each a million times or an hour.
# JOBS targets run side by side. FUZZ_LONG_FLAGS adds libFuzzer flags (e.g. -entropic=0,
# which triples the pace of the targets that run a whole player per input).
set -u
build=${1:?build folder}
seconds=${2:?seconds per target}
runs=${3:-0}
jobs=${4:-1}
shift $(( $# < 4 ? $# : 4 ))
root=$(cd "$(dirname "$0")/.." && pwd)

targets=()
if [ $# -gt 0 ]; then
  for n in "$@"; do targets+=("$build/tests/fuzz/$n"); done
else
  for t in "$build"/tests/fuzz/fuzz_*; do [ -x "$t" ] && targets+=("$t"); done
fi
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in $build/tests/fuzz" >&2; exit 2; }
mkdir -p "$build/artifacts" "$build/fuzz-long.d"

one() {
  local t=$1 name log start end execs corpus found status
  name=$(basename "$t")
  log="$build/fuzz-long.d/$name.log"
  mkdir -p "$build/corpus/$name"
  start=$(date +%s)
  local bound=()
  [ "$runs" -gt 0 ] && bound=(-runs="$runs")
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS=suppressions="$root/tests/lsan.supp" \
    "$t" -max_total_time="$seconds" "${bound[@]}" ${FUZZ_LONG_FLAGS:-} -timeout=20 -rss_limit_mb=2560 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" \
    "$build/corpus/$name" "$root/tests/fuzz/seeds/$name" >"$log" 2>&1
  status=$?
  end=$(date +%s)
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  corpus=$(find "$build/corpus/$name" -type f | wc -l)
  found=$(grep -m1 -E '^==[0-9]+==ERROR|runtime error:|ERROR: libFuzzer|deadly signal' "$log" | cut -c1-120)
  [ $status -eq 0 ] && [ -z "$found" ] && found="-"
  [ -z "$found" ] && found="exit $status (see $log)"
  printf '%s\t%s\t%s\t%s\t%s\n' "$name" "${execs:-?}" "$((end - start))" "$corpus" "$found"
}
export -f one
export build seconds runs root

printf 'target\texecutions\tseconds\tcorpus\tfound\n' >"$build/fuzz-long.tsv"
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'one "$@"' _ {} | tee -a "$build/fuzz-long.tsv"
if grep -qv -P '\t-$' <(tail -n +2 "$build/fuzz-long.tsv"); then
  echo "findings: see $build/artifacts and $build/fuzz-long.d" >&2
  exit 1
fi
