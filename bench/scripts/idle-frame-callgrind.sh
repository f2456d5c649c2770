#!/usr/bin/env bash
# Instructions of one idle Engine::Frame() (nothing queued, nothing in flight) beside
# the cheapest possible "anything to do?" check (one atomic load behind a call),
# counted by callgrind inside each function only. Two run lengths are subtracted so
# one-time costs cancel out. Prints one ROW line for scripts/run-bench.sh.
#
#   bench/scripts/idle-frame-callgrind.sh [build-dir]
set -euo pipefail
build="${1:-build/release}"
probe="$build/bench/frame/orb_idle_frame_probe"
[ -x "$probe" ] || { echo "idle-frame-callgrind: $probe not built" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "idle-frame-callgrind: valgrind missing (scripts/deps.sh bench)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# instructions <mode> <function> <calls>: Ir collected inside <function>.
instructions() {
  local out="$work/cg.$1.$3"
  valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect="$2" \
    "$probe" "$1" "$3" >"$work/stdout.$1.$3" 2>"$work/stderr.$1.$3"
  awk '/^summary:/ {print $2}' "$out"
}

short=2000
long=12000
f1=$(instructions frame 'ORB::Engine::Frame()' $short)
f2=$(instructions frame 'ORB::Engine::Frame()' $long)
b1=$(instructions baseline 'AnythingToDo' $short)
b2=$(instructions baseline 'AnythingToDo' $long)
allocs=$(awk '/^allocations/ {print $2}' "$work/stdout.frame.$long")

frame=$(awk -v a="$f1" -v b="$f2" -v n=$((long - short)) 'BEGIN {printf "%.1f", (b - a) / n}')
base=$(awk -v a="$b1" -v b="$b2" -v n=$((long - short)) 'BEGIN {printf "%.1f", (b - a) / n}')
ratio=$(awk -v f="$frame" -v b="$base" 'BEGIN {printf "%.3f", (b > 0) ? f / b : 0}')
echo "idle Engine::Frame(): $frame instructions/call, $allocs allocations in $long frames (goal: <= 20, 0)"
echo "one atomic load behind a call: $base instructions/call"
printf 'ROW\tidle Frame(), instructions/call (callgrind; goal <= 20, 0 allocs)\t%s instr, %s allocs / %s frames: Engine::Frame() with nothing queued or in flight\t%s instr: one atomic load behind a call (cheapest check)\t%s\n' \
  "$frame" "$allocs" "$long" "$base" "$ratio"
