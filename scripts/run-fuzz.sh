#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time each and fails when any of
# them crashes (the crashing input is kept under <build>/fuzz-artifacts/).
#   scripts/run-fuzz.sh [build dir (build/fuzz)] [seconds per target (45)]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/fuzz}"
seconds="${2:-${FUZZ_SECONDS:-45}}"
shopt -s nullglob
targets=("$build"/fuzz/*_fuzz)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $build/fuzz (build them with: cmake --preset fuzz && cmake --build --preset fuzz)"
  exit 1
fi
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
failed=()
for target in "${targets[@]}"; do
  name="$(basename "$target")"
  # Seeds live in fuzz/corpus/<target> (or without the _fuzz suffix); new inputs go to
  # a working corpus in the build folder, so the sources stay as written.
  work="$build/fuzz-corpus/$name"
  mkdir -p "$work"
  seeds=()
  for dir in "fuzz/corpus/$name" "fuzz/corpus/${name%_fuzz}"; do
    [ -d "$dir" ] && seeds+=("$dir")
  done
  echo "== $name: ${seconds}s"
  if ! ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}" \
       UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
       "$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -max_len=262144 \
         -print_final_stats=1 -artifact_prefix="$artifacts/$name-" "$work" ${seeds[@]+"${seeds[@]}"} \
         > "$build/fuzz-$name.log" 2>&1; then
    tail -n 60 "$build/fuzz-$name.log"
    failed+=("$name")
  else
    grep -E "^(Done|stat::number_of_executed_units)" "$build/fuzz-$name.log" || true
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz targets that failed: ${failed[*]} (inputs in $artifacts)"
  exit 1
fi
echo "all ${#targets[@]} fuzz targets ran ${seconds}s each without a crash"
