#!/usr/bin/env bash
# Installs what building and testing Kelvane needs on Debian 12, skipping what is there.
set -euo pipefail
# clang and its runtime build the fuzz targets; nftables lets a test drop a member's packets.
packages=(g++ cmake ninja-build qt6-base-dev libgtest-dev fonts-ipafont-gothic
  clang libclang-rt-14-dev nftables "$@")
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
