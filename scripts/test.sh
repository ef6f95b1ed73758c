#!/usr/bin/env bash
# Installs what is missing, checks the links between the documentation's pages, then builds
# and runs every test: the normal build, then the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer (any report fails), then a short run of each fuzz target when
# clang's fuzzer runtime is there, then the desktop checks (entry, manual page, the window
# under X11 and Wayland), then the package checks (both Debian packages: contents, lintian,
# the metainfo, installing and removing them).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
python3 scripts/check-links.py
jobs="$(nproc)"

cmake -S . -B build -G Ninja
cmake --build build
ctest --test-dir build --output-on-failure -j "$jobs"

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
cmake -S . -B build-asan -G Ninja -DKELVANE_SANITIZE=ON
cmake --build build-asan
ctest --test-dir build-asan --output-on-failure -j "$jobs"

if bash fuzz/have-libfuzzer.sh; then
  CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKELVANE_FUZZ=ON -DBUILD_TESTING=OFF
  cmake --build build-fuzz --target host_fuzzer member_fuzzer relay_fuzzer
  bash fuzz/run.sh 20 build-fuzz
else
  echo "test.sh: clang's fuzzer runtime is missing; the fuzz run is skipped" >&2
fi

bash scripts/check-desktop.sh build-release
bash scripts/check-package.sh build-release
