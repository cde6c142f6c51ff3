#!/usr/bin/env bash
# Installs the Debian packages the kit builds and tests with, when they are missing.
# Safe to run again: it installs nothing that is already there.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev clang-format
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libcjson-dev libpcap-dev
  libeigen3-dev liborocos-kdl-dev
  g++-i686-linux-gnu g++-aarch64-linux-gnu g++-arm-linux-gnueabihf
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  qemu-user wine wine64
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=()
if [[ $(id -u) -ne 0 ]]; then
  SUDO=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
