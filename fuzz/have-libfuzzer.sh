#!/usr/bin/env bash
# Succeeds when clang++ can build a libFuzzer program here.
set -euo pipefail
command -v clang++ >/dev/null 2>&1 || exit 1
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
  'extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }' >"$work/probe.cpp"
clang++ -fsanitize=fuzzer,address,undefined "$work/probe.cpp" -o "$work/probe" >/dev/null 2>&1
