#!/usr/bin/env bash
# Builds examples/first-game against an installed SDK and runs it against that install's
# own bin/orb-services, with nothing set in the game but the discovery URL: passes when
# the game lists products, buys one and hears the verdict "0".
#
#   scripts/check-first-game.sh PREFIX [WORKDIR]
#
# PREFIX is what `make install PREFIX=...` filled. With ORB_INSTALL_FROM=<build dir> the
# script first installs that build tree into PREFIX (cmake --install, config
# ORB_INSTALL_CONFIG). CXX and CXXFLAGS, when set, build the game (a sanitizer build of
# the SDK needs the same -fsanitize flags). WORKDIR (default: a temporary folder) holds
# the game's build, its data folder and the sandbox's database. For an install of a
# cross build, ORB_CROSS_TOOLCHAIN and ORB_CROSS_SYSROOT build the game with the same
# toolchain, and ORB_CROSS_EMULATOR (words separated by spaces) runs it and orb-services.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
[ $# -ge 1 ] || { echo "usage: $0 PREFIX [WORKDIR]" >&2; exit 64; }
prefix="$(mkdir -p "$1" && cd "$1" && pwd)"
work="${2:-}"
if [ -z "$work" ]; then
  work="$(mktemp -d)"
  cleanup_work=true
else
  rm -rf "$work"
  mkdir -p "$work"
  cleanup_work=false
fi
services_pid=""
finish() {
  [ -n "$services_pid" ] && kill "$services_pid" 2>/dev/null && wait "$services_pid" 2>/dev/null
  $cleanup_work && rm -rf "$work"
  return 0
}
trap finish EXIT
fail() { echo "check-first-game: $*" >&2; exit 1; }

if [ -n "${ORB_INSTALL_FROM:-}" ]; then
  rm -rf "$prefix" && mkdir -p "$prefix"
  config=()
  [ -n "${ORB_INSTALL_CONFIG:-}" ] && config=(--config "$ORB_INSTALL_CONFIG")
  cmake --install "$ORB_INSTALL_FROM" --prefix "$prefix" "${config[@]}" >"$work/install.log" ||
    fail "install failed: $(cat "$work/install.log")"
fi

# What the prefix must hold.
for f in bin/orb-services bin/orb-payfile include/orb/orb.h lib/cmake/orb/orbConfig.cmake; do
  [ -e "$prefix/$f" ] || fail "$prefix/$f was not installed"
done
ls "$prefix"/lib*/liborb.a >/dev/null 2>&1 || fail "no liborb.a under $prefix"

# The public headers show nothing of libcurl or JNI, and <orb/orb.h> includes every one of
# them but the Android pieces' own headers (the billing bridge's and the Android host's).
if grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](curl/|jni\.h|jni_md\.h)' "$prefix/include"; then
  fail "a public header shows a platform library"
fi
(cd "$prefix/include" && find orb -name '*.h' ! -path orb/orb.h ! -path orb/platform/BillingJni.h ! -path orb/platform/Android.h | sort) |
  while read -r header; do
    grep -q "^#include <$header>" "$prefix/include/orb/orb.h" || fail "<orb/orb.h> does not include <$header>"
  done

# The game, as its own CMake project against the installed package only. A cross build's
# packages are looked up in its sysroot alone, so the SDK's package is named by its folder.
cross=()
emulator=()
if [ -n "${ORB_CROSS_TOOLCHAIN:-}" ]; then
  cross=(-DCMAKE_TOOLCHAIN_FILE="$ORB_CROSS_TOOLCHAIN" -DORB_SYSROOT="${ORB_CROSS_SYSROOT:-}"
    -Dorb_DIR="$prefix/lib/cmake/orb")
  read -r -a emulator <<<"${ORB_CROSS_EMULATOR:-}"
fi
build_type="${ORB_INSTALL_CONFIG:-Release}"
cmake -S "$root/examples/first-game" -B "$work/build" -DCMAKE_PREFIX_PATH="$prefix" "${cross[@]}" \
  -DCMAKE_BUILD_TYPE="$build_type" ${CXX:+-DCMAKE_CXX_COMPILER="$CXX"} \
  "-DCMAKE_CXX_FLAGS=${CXXFLAGS:-}" "-DCMAKE_EXE_LINKER_FLAGS=${CXXFLAGS:-}" >"$work/configure.log" 2>&1 ||
  fail "the game does not configure: $(cat "$work/configure.log")"
cmake --build "$work/build" >"$work/build.log" 2>&1 || fail "the game does not build: $(cat "$work/build.log")"

# The installed sandbox, on its own; it prints its base URL.
"${emulator[@]}" "$prefix/bin/orb-services" --port 0 --db "$work/orb-services.db" >"$work/services.out" 2>"$work/services.err" &
services_pid=$!
url=""
# Up to a minute: under an emulator its start (a store key, the database) is slow.
for _ in $(seq 600); do
  url="$(head -n1 "$work/services.out" 2>/dev/null || true)"
  [ -n "$url" ] && break
  kill -0 "$services_pid" 2>/dev/null || fail "orb-services did not start: $(cat "$work/services.err")"
  sleep 0.1
done
[ -n "$url" ] || fail "orb-services printed no URL"

# The game gets the discovery URL and nothing else of ours (its data folder is set only
# so that this run starts from nothing).
while IFS= read -r name; do unset "$name"; done < <(compgen -e | grep '^ORB_' || true)
set +e
ORB_DISCOVERY_URL_BETA="$url/beta" ORB_DATA_DIR="$work/game-data" "${emulator[@]}" "$work/build/first-game" >"$work/game.out" 2>"$work/game.err"
rc=$?
set -e
cat "$work/game.out"
[ $rc -eq 0 ] || fail "the game exited $rc: $(cat "$work/game.err")"
grep -q '^   OnPayOrderVerified order .* code 0 $' "$work/game.out" || fail "no verdict \"0\" in the game's output"
grep -q '^purchase verified$' "$work/game.out" || fail "the game did not verify its purchase"
if grep -q 'BEGIN .*PRIVATE KEY' "$work/game.out" "$work/game.err"; then fail "a signing key reached the game's log"; fi
echo "check-first-game: the installed SDK built a game that bought and verified a purchase"
