#!/usr/bin/env bash
# Runs every benchmark program of a build folder; each prints its own ratios.
set -euo pipefail
build="${1:-build/release}"
status=0
found=0
while IFS= read -r exe; do
  found=1
  echo "== ${exe#"$build"/}"
  "$exe" --benchmark_min_time=0.2 || status=1
done < <(find "$build/bench" -type f -perm -u+x -not -path "*/CMakeFiles/*" | sort)
[ "$found" -eq 1 ] || { echo "no benchmarks built in $build"; exit 1; }
exit $status
