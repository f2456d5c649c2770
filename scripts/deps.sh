#!/usr/bin/env bash
# Makes sure the Debian packages the build needs are present. As root it installs
# what is missing; otherwise it prints the one apt-get line to run and fails.
#
#   scripts/deps.sh "build demo gui"   # the groups one make target needs
#   scripts/deps.sh --list all         # every package of every group, one per line
#
# scripts/check-deps.sh proves from the compiler's dependency files that these lists
# cover everything the build reads. mono-devel runs .NET's BinaryFormatter (the
# reference for the completed-payment file) in the tests; the sandbox decodes gzip
# request bodies with zlib; the Java bridge is tested on the JDK's own JVM, and the
# Android host's log sink against Debian's build of Android's liblog.
set -euo pipefail

declare -A group
group[build]="cmake make g++ pkg-config libcurl4-openssl-dev libssl-dev nlohmann-json3-dev
  libcpp-httplib-dev libsqlite3-dev libgtest-dev libgmock-dev googletest clang-format
  mono-devel zlib1g-dev openjdk-17-jdk-headless android-liblog-dev"
# GLFW's native-access header (demo/window/ScreenSaver.cpp) reads the X11 extension headers.
group[demo]="libimgui-dev libglfw3-dev libgl-dev libx11-dev libxrandr-dev libfontconfig-dev
  fonts-wqy-microhei zlib1g-dev"
group[gui]="xvfb xauth"
group[bench]="libbenchmark-dev valgrind"
# The API reference (make docs): Doxygen, and graphviz for its diagrams.
group[docs]="doxygen graphviz"
# libFuzzer and the sanitizer runtimes come with clang.
group[fuzz]="clang libclang-rt-14-dev"
# The ARM builds (make test-arm64, make test-armv7): Debian's cross compilers and
# qemu-user to run the tests. The target's own libraries are not installed: they are
# unpacked into a sysroot per ABI by scripts/make-sysroot.sh.
group[cross]="g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user"

list=false
if [ "${1:-}" = "--list" ]; then
  list=true
  shift
fi
groups="${1:-build}"
[ "$groups" = all ] && groups="${!group[*]}"
# The window needs the demo's packages too.
case " $groups " in *" gui "*) groups="$groups demo" ;; esac

pkgs=()
for g in $groups; do
  [ -n "${group[$g]+x}" ] || { echo "deps.sh: unknown group '$g' (known: ${!group[*]})" >&2; exit 64; }
  # shellcheck disable=SC2206
  pkgs+=(${group[$g]})
done
mapfile -t pkgs < <(printf '%s\n' "${pkgs[@]}" | sort -u)

if $list; then
  printf '%s\n' "${pkgs[@]}"
  exit 0
fi

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "Missing Debian packages. Run:"
  echo "  sudo apt-get install -y ${missing[*]}"
  exit 1
fi
