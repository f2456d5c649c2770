#!/usr/bin/env bash
# What the SDK adds to a game's executable: bench/size/MinimalGame.cpp built with and
# without the SDK (libcurl and OpenSSL stay shared system libraries), both stripped.
# The SDK comes as the size build (MinSizeRel, made here in <build>/sdk-minsize) and as
# the build's own -O2 liborb.a; the game links with and without --gc-sections, with
# libstdc++ static and shared. Prints one ROW line per figure for scripts/run-bench.sh
# (goal: <= 600 KB for the size build with a static libstdc++).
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

build_pair() {  # <label> <liborb.a> <extra link flags...>
  local label="$1" archive="$2"
  shift 2
  "$cxx" -std=c++17 -O2 "$src" -o "$work/plain.$label" "$@"
  "$cxx" -std=c++17 -O2 -DORB_WITH_SDK "${inc[@]}" "$src" -o "$work/sdk.$label" "$archive" -lcurl -lssl -lcrypto \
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
  echo "$label: game alone $plain bytes, with the SDK $sdk bytes, growth $((sdk - plain)) bytes" >&2
  echo "$plain $sdk"
}

# The SDK as a game that counts bytes builds it: optimised for size. Its functions sit
# in sections of their own (as in every build), so the game's --gc-sections (the NDK's
# default link) drops what the game never calls.
minsize="$build/sdk-minsize"
cmake -S "$root" -B "$minsize" -DCMAKE_BUILD_TYPE=MinSizeRel -DORB_BUILD_TESTS=OFF -DORB_BUILD_BENCH=OFF \
  -DORB_BUILD_SERVICES=OFF -DORB_BUILD_DEMO=OFF >"$work/minsize.log" 2>&1 ||
  { cat "$work/minsize.log" >&2; exit 1; }
cmake --build "$minsize" --target orb_sdk -j "$(nproc)" >>"$work/minsize.log" 2>&1 ||
  { cat "$work/minsize.log" >&2; exit 1; }
small="$minsize/sdk/liborb.a"

gc=(-Wl,--gc-sections)
read -r sp ss < <(build_pair "O2 static" "$lib" -static-libstdc++ -static-libgcc)
read -r gp gs < <(build_pair "O2 static gc-sections" "$lib" -static-libstdc++ -static-libgcc "${gc[@]}")
read -r mp ms < <(build_pair "MinSizeRel static gc-sections" "$small" -static-libstdc++ -static-libgcc "${gc[@]}")
read -r dp ds < <(build_pair "MinSizeRel shared gc-sections" "$small" "${gc[@]}")
iostream="no iostream"
for f in "$work"/iostream.*; do [ -e "$f" ] && iostream="iostream linked in"; done
kb() { awk -v b="$1" 'BEGIN {printf "%.0f KB", b / 1024}'; }
row() {  # <figure> <game with SDK> <game alone> <what>
  printf 'ROW\t%s\t%s: minimal game + SDK (%s, %s)\t%s: the same game without the SDK\t%.3f\n' \
    "$1" "$(kb $(($2 - $3)))" "$(kb "$2")" "$4" "$(kb "$3")" "$(awk -v a="$2" -v b="$3" 'BEGIN {print a / b}')"
}
row "executable growth, size build (MinSizeRel, --gc-sections), static libstdc++ (goal <= 600 KB)" "$ms" "$mp" "$iostream"
row "executable growth, size build (MinSizeRel, --gc-sections), shared libstdc++" "$ds" "$dp" "$iostream"
row "executable growth, -O2 build, --gc-sections, static libstdc++" "$gs" "$gp" "$iostream"
row "executable growth, -O2 build, plain link, static libstdc++" "$ss" "$sp" "$iostream"
