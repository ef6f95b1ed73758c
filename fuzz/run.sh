#!/usr/bin/env bash
# Runs each fuzz target for SECONDS (default 60) from its seed corpus in fuzz/corpus/,
# using the targets built in BUILD (default build-fuzz; see docs/reliability.md). New inputs go
# to a scratch folder, not into the repository. An input that breaks a property or
# crashes is kept as fuzz/findings/<target>-crash-* and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build="${2:-build-fuzz}"
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
mkdir -p fuzz/findings
# As root each target runs in a network namespace of its own: it sees only its own
# loopback, and its table of closed connections waiting out TIME_WAIT stays small, so
# that a long run (a connection per input) stays fast.
isolate=()
if unshare -n true 2>/dev/null; then
  isolate=(unshare -n sh -c 'echo 2048 >/proc/sys/net/ipv4/tcp_max_tw_buckets; exec "$@"' fuzz)
fi
passed=0
failed=0
for target in host member relay; do
  scratch="$(mktemp -d)"
  echo "fuzz: ${target}_fuzzer for ${seconds} s"
  if "${isolate[@]}" "$build/fuzz/${target}_fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=20 \
    -artifact_prefix="fuzz/findings/${target}-" -print_final_stats=1 \
    "$scratch" "fuzz/corpus/$target" >"$scratch.log" 2>&1; then
    passed=$((passed + 1))
    grep -E "^(#[0-9]+.*DONE|stat::number_of_executed_units)" "$scratch.log" || true
  else
    failed=$((failed + 1))
    tail -n 60 "$scratch.log"
  fi
  rm -rf "$scratch" "$scratch.log"
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
