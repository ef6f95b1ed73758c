#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh run
cmake -S . -B build -G Ninja -DBUILD_TESTING=OFF
cmake --build build --target Kelvane
exec ./build/src/ui/Kelvane
