#!/usr/bin/env bash
# Installs what building and testing Kelvane needs on Debian 12, skipping what is there.
# Sets: run (build and start the program), test (the default: run and what the tests
# need), bench (run and ngircd, which the relay benchmark compares against).
set -euo pipefail
run=(g++ cmake ninja-build qt6-base-dev fonts-ipafont-gothic)
case "${1:-test}" in
  run) packages=("${run[@]}") ;;
  # clang and its runtime build the fuzz targets; nftables lets a test drop a member's packets.
  test) packages=("${run[@]}" libgtest-dev clang libclang-rt-14-dev nftables) ;;
  bench) packages=("${run[@]}" ngircd) ;;
  *) echo "usage: install-deps.sh [run|test|bench]" >&2; exit 2 ;;
esac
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
