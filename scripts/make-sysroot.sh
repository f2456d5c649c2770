#!/usr/bin/env bash
# Makes the sysroot of an ARM build: Debian's packages of that architecture (the
# libraries and headers the SDK, its tests and the services sandbox build against,
# with everything they depend on) unpacked into build/sysroot-<abi>/. The cross
# compilers and qemu-user come from scripts/deps.sh (group "cross").
#
#   scripts/make-sysroot.sh arm64|armv7 [SYSROOT_DIR]
#
# Nothing is installed and the machine's package state is left alone: apt runs with a
# configuration of its own (build/apt-<arch>/: its own package lists for the target
# architecture, an empty "installed" list, its own download folder), so it resolves
# the dependencies as for an empty target machine and only downloads; dpkg -x unpacks
# each package. The machine's sources and archive keys are used as they are, so the
# sysroot matches the machine's Debian release. Running it again with the same package
# list does nothing; it needs no root.
set -euo pipefail
cd "$(dirname "$0")/.."

abi="${1:-}"
case "$abi" in
  arm64) arch=arm64 ;;
  armv7) arch=armhf ;;
  *) echo "usage: $0 arm64|armv7 [SYSROOT_DIR]" >&2; exit 64 ;;
esac
sysroot="${2:-build/sysroot-$abi}"

# What the build reads for the target; apt adds their dependencies (C library,
# libstdc++, libcurl's TLS and compression libraries, ...).
packages="libc6-dev libcurl4-openssl-dev libssl-dev libsqlite3-dev zlib1g-dev
  libcpp-httplib-dev nlohmann-json3-dev libgtest-dev libgmock-dev"

stamp="$sysroot/.orb-sysroot"
want="$arch: $(echo $packages)"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi

work="build/apt-$arch"
mkdir -p "$work/lists/partial" "$work/archives/partial" "$work/cache"
: >"$work/status"
apt_opts=(
  -o "Dir::State::Lists=$PWD/$work/lists"
  -o "Dir::State::status=$PWD/$work/status"
  -o "Dir::Cache=$PWD/$work/cache"
  -o "Dir::Cache::archives=$PWD/$work/archives"
  -o "APT::Architecture=$arch"
  -o "APT::Architectures::=$arch"
)
# As root apt downloads as the _apt user, which may not reach the build folder.
[ "$(id -u)" -eq 0 ] && apt_opts+=(-o "APT::Sandbox::User=root")

echo "make-sysroot: $abi ($arch) packages into $sysroot"
apt-get -qq "${apt_opts[@]}" update
# shellcheck disable=SC2086
apt-get -qq -y "${apt_opts[@]}" --no-install-recommends --download-only install $packages >/dev/null

rm -rf "$sysroot"
mkdir -p "$sysroot"
for deb in "$work"/archives/*.deb; do
  dpkg-deb -x "$deb" "$sysroot"
done
# Links that name an absolute path (libz.so -> /lib/.../libz.so.1) would reach the
# machine's own files: point them inside the sysroot.
find "$sysroot" -type l -lname '/*' | while read -r link; do
  target=$(readlink "$link")
  ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$sysroot$target")" "$link"
done
echo "$want" >"$stamp"
echo "make-sysroot: $(ls "$work"/archives/*.deb | wc -l) packages unpacked"
