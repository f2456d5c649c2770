#!/usr/bin/env bash
# What the SDK adds to a game's executable: bench/size/MinimalGame.cpp built with and
# without the SDK (-O2, the build's liborb.a; libcurl and OpenSSL stay shared system
# libraries), both stripped, once with libstdc++ linked statically and once shared.
# Prints one ROW line per figure for scripts/run-bench.sh (goal: <= 600 KB static).
#
#   bench/scripts/sdk-size.sh [build-dir]
set -euo pipefail
build="${1:-build/release}"
root="$(cd "$(dirname "$0")/../.." && pwd)"
lib="$build/sdk/liborb.a"
[ -f "$lib" ] || { echo "sdk-size: $lib not built" >&2; exit 1; }
cxx="${CXX:-g++}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
src="$root/bench/size/MinimalGame.cpp"
inc=(-I"$root/include" $(pkg-config --cflags libcurl openssl nlohmann_json 2>/dev/null || true))

build_pair() {  # <label> <extra link flags...>
  local label="$1"
  shift
  "$cxx" -std=c++17 -O2 "$src" -o "$work/plain.$label" "$@"
  "$cxx" -std=c++17 -O2 -DORB_WITH_SDK "${inc[@]}" "$src" -o "$work/sdk.$label" "$lib" -lcurl -lssl -lcrypto \
    -lpthread "$@"
  # Through a file: grep -q ending the pipe early would fail the pipeline under pipefail.
  nm -C "$work/sdk.$label" >"$work/symbols.$label"
  if grep -qE 'std::basic_ostream<char|std::ios_base::ios_base' "$work/symbols.$label"; then
    echo yes >"$work/iostream.$label"
  fi
  strip "$work/plain.$label" "$work/sdk.$label"
  local plain sdk
  plain=$(stat -c %s "$work/plain.$label")
  sdk=$(stat -c %s "$work/sdk.$label")
  echo "$label libstdc++: game alone $plain bytes, with the SDK $sdk bytes, growth $((sdk - plain)) bytes" >&2
  echo "$plain $sdk"
}

read -r sp ss < <(build_pair static -static-libstdc++ -static-libgcc)
read -r dp ds < <(build_pair shared)
if [ -f "$work/iostream.static" ]; then iostream="iostream linked in"; else iostream="no iostream"; fi
kb() { awk -v b="$1" 'BEGIN {printf "%.0f KB", b / 1024}'; }
printf 'ROW\texecutable growth, static libstdc++, stripped (goal <= 600 KB)\t%s: minimal game + SDK (%s, %s)\t%s: the same game without the SDK\t%.3f\n' \
  "$(kb $((ss - sp)))" "$(kb "$ss")" "$iostream" "$(kb "$sp")" "$(awk -v a="$ss" -v b="$sp" 'BEGIN {print a / b}')"
printf 'ROW\texecutable growth, shared libstdc++, stripped\t%s: minimal game + SDK (%s)\t%s: the same game without the SDK\t%.3f\n' \
  "$(kb $((ds - dp)))" "$(kb "$ds")" "$(kb "$dp")" "$(awk -v a="$ds" -v b="$dp" 'BEGIN {print a / b}')"
