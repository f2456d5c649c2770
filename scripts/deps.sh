#!/usr/bin/env bash
# Makes sure the Debian packages the build needs are present. As root it installs
# what is missing; otherwise it prints the one apt-get line to run and fails.
set -euo pipefail
groups="${1:-build}"
pkgs=(cmake make g++ pkg-config libcurl4-openssl-dev libssl-dev nlohmann-json3-dev
      libcpp-httplib-dev libsqlite3-dev libgtest-dev libgmock-dev googletest
      mono-devel clang libclang-rt-14-dev)
case " $groups " in *" demo "*|*" gui "*)
  pkgs+=(libimgui-dev libglfw3-dev libgl-dev libx11-dev libfontconfig-dev fonts-wqy-microhei zlib1g-dev) ;; esac
case " $groups " in *" gui "*) pkgs+=(xvfb xauth) ;; esac
case " $groups " in *" bench "*) pkgs+=(libbenchmark-dev) ;; esac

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
