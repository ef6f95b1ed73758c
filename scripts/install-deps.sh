#!/usr/bin/env bash
# Installs the Debian 12 packages of one or more sets, skipping what is there:
#   run      building and running the program
#   test     run, and what every test and check of scripts/test.sh uses
#   package  run, and what `cpack -G DEB` and the package checks need
#   bench    run, and what the relay benchmark needs
# Usage: bash scripts/install-deps.sh SET...
set -euo pipefail

# g++, CMake and Ninja build; Qt 6 Widgets with its tools (rcc, moc); Qt's Wayland plugin for
# Wayland sessions; the window's font; libsystemd for kelvane-host's readiness message
# (sd_notify); Qt WebSockets for kelvane-host's browser page; Qt SQL's SQLite driver for its
# history (qt6-base-dev holds Qt SQL's headers and library, not the driver); liburing for
# handing a fan-out's sends to the kernel in one io_uring submission (without it each send
# is a system call of its own). The icon needs nothing more: its PNG renditions are built
# into the program, read by Qt itself.
run=(g++ cmake ninja-build qt6-base-dev qt6-wayland fonts-ipafont-gothic libsystemd-dev
  qt6-websockets-dev libqt6sql6-sqlite liburing-dev)
# dpkg-shlibdeps finds the packages' library dependencies; CPack looks at files with `file`;
# lintian checks the packages as Debian does, appstreamcli the metainfo.
package=(dpkg-dev file lintian appstream)
# GoogleTest runs the suites; clang and its runtime build the fuzz targets; nftables lets a test
# drop a member's packets. scripts/check-desktop.sh: Xvfb and xprop/xwininfo for the window,
# openbox, xdotool, xlogo (x11-apps) and ip (iproute2) for the attention mark, weston for the
# Wayland start, the validators of the entry and the metainfo, man and groff for the manual
# pages, systemd-analyze (systemd) for kelvane-host's unit, and the package's tools. ngircd
# is the real IRC server of the IRC link's tests, openssl makes their TLS certificates;
# python3 runs the check of the documentation's links (scripts/check-links.py); Chromium and
# its WebDriver are the real browser of the page's tests.
test=(libgtest-dev clang libclang-rt-14-dev nftables python3
  xvfb x11-utils openbox xdotool x11-apps iproute2 weston desktop-file-utils appstream man-db
  groff-base systemd ngircd openssl chromium chromium-driver "${package[@]}")
# The relay benchmark: ngircd as the IRC server beside our hosts; perf (linux-perf) counts each
# host's system calls, and profiles it by hand, as strace -c does.
bench=(ngircd linux-perf strace)

[ $# -gt 0 ] || { echo "usage: bash scripts/install-deps.sh run|test|package|bench..." >&2; exit 2; }
packages=("${run[@]}")
for set in "$@"; do
  case "$set" in
    run) ;;
    test) packages+=("${test[@]}") ;;
    package) packages+=("${package[@]}") ;;
    bench) packages+=("${bench[@]}") ;;
    *) echo "install-deps.sh: no set named '$set' (run, test, package, bench)" >&2; exit 2 ;;
  esac
done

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
