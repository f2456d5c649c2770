#!/usr/bin/env bash
# Runs every benchmark of a build folder (the Google Benchmark programs orb_bench_*,
# then the measuring scripts in bench/scripts/) and prints one table: figure, SDK,
# baseline, SDK / baseline. Each program's full output goes to <build>/bench-logs/.
#
#   scripts/run-bench.sh [build-dir]
set -uo pipefail
build="${1:-build/release}"
root="$(cd "$(dirname "$0")/.." && pwd)"
logs="$build/bench-logs"
mkdir -p "$logs"
rows="$logs/rows.tsv"
: >"$rows"
status=0
found=0

run() {  # name, command...
  local name="$1"
  shift
  echo "== $name (log: $logs/$name.log)"
  if "$@" >"$logs/$name.log" 2>&1; then :; else
    echo "   FAILED (exit $?)"
    status=1
  fi
  grep -a $'ROW\t' "$logs/$name.log" | sed $'s/^.*ROW\t//' >>"$rows" || true
}

while IFS= read -r exe; do
  found=1
  run "$(basename "$exe")" "$exe" --benchmark_min_time=0.2 --benchmark_color=false
done < <(find "$build/bench" -type f -perm -u+x -name 'orb_bench_*' -not -path "*/CMakeFiles/*" | sort)
[ "$found" -eq 1 ] || { echo "no benchmarks built in $build"; exit 1; }

for script in "$root"/bench/scripts/*.sh; do
  run "$(basename "$script" .sh)" "$script" "$build"
done

echo
awk -F'\t' '
  { fig[NR] = $1; sdk[NR] = $2; base[NR] = $3; ratio[NR] = $4 }
  END {
    printf "%-58s | %-86s | %-72s | %s\n", "figure", "SDK", "baseline", "ratio"
    line = ""; for (i = 0; i < 230; i++) line = line "-"; print line
    for (i = 1; i <= NR; i++) printf "%-58s | %-86s | %-72s | %s\n", fig[i], sdk[i], base[i], ratio[i]
  }' "$rows"
exit $status
