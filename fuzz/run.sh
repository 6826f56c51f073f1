#!/usr/bin/env bash
# Runs every fuzz target for a bounded time, each over a throw-away copy of its
# committed seed corpus, and fails when any target finds a crash, a sanitizer
# error, a broken property, an input slower than 10 s or one that needs more
# than 2 GB. Builds nothing: the targets must already be built.
#
#   fuzz/run.sh [seconds per target, default 60] [build dir, default build-fuzz]
#
# Findings are kept in <build dir>/fuzz-findings/<target>/ (the failing input
# and the run's log); replay one with <build dir>/fuzz/<target> <file>.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
seconds="${1:-60}"
build_dir="${2:-$here/../build-fuzz}"
if [ ! -d "$build_dir" ]; then
  echo "run.sh: no build folder $build_dir; configure and build the fuzz targets first" >&2
  exit 2
fi
build_dir="$(cd "$build_dir" && pwd)"
targets=(fuzz_exam_config fuzz_csv_roundtrip fuzz_results_reader fuzz_process_frame)

if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "run.sh: seconds per target must be a positive whole number, not '$seconds'" >&2
  exit 2
fi
for t in "${targets[@]}"; do
  if [ ! -x "$build_dir/fuzz/$t" ]; then
    echo "run.sh: $build_dir/fuzz/$t is missing; build the fuzz targets first" >&2
    exit 2
  fi
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

failed=()
for t in "${targets[@]}"; do
  corpus="$work/$t/corpus"
  artifacts="$work/$t/artifacts"
  mkdir -p "$corpus" "$artifacts"
  # The committed seeds are never touched: the run grows its own copy.
  cp "$here/corpus/$t/"* "$corpus/"
  echo "== $t: ${seconds} s over $(ls "$corpus" | wc -l) seeds"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048
           -artifact_prefix="$artifacts/" -print_final_stats=1)
  if [ -f "$here/$t.dict" ]; then options+=(-dict="$here/$t.dict"); fi
  status=0
  "$build_dir/fuzz/$t" "${options[@]}" "$corpus" >"$work/$t/log" 2>&1 || status=$?
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ +DONE)' "$work/$t/log" || true
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$artifacts")" ]; then
    findings="$build_dir/fuzz-findings/$t"
    mkdir -p "$findings"
    cp "$work/$t/log" "$findings/log"
    cp "$artifacts/"* "$findings/" 2>/dev/null || true
    echo "!! $t failed (exit $status); input and log in $findings" >&2
    tail -n 40 "$work/$t/log" >&2
    failed+=("$t")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found problems in: ${failed[*]}" >&2
  exit 1
fi
echo "fuzzing: no findings"
