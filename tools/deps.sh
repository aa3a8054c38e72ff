#!/usr/bin/env bash
# Installs what building and testing need on Debian 12. Packages already present are skipped.
set -euo pipefail
need=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev
      gcc-arm-none-eabi libstdc++-arm-none-eabi-picolibc picolibc-arm-none-eabi
      qemu-system-arm lrzsz mtools dosfstools lm4flash clang-14 libclang-rt-14-dev libunicorn-dev
      pkg-config)
[ "${1:-}" = "--build-only" ] && need=(cmake ninja-build g++ libunicorn-dev pkg-config)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
