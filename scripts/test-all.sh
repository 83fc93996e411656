#!/usr/bin/env bash
# Set-up, build and every test: the default, asan, tsan (GPS threads) and
# i386 presets, then each fuzz target for a bounded time.
# Usage: scripts/test-all.sh [preset...]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/check-format.sh

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default asan tsan i386)

for preset in "${presets[@]}"; do
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "=== $preset: test"
  ctest --preset "$preset"
done

for preset in "${presets[@]}"; do
  if [ "$preset" = asan ]; then
    echo "=== fuzz"
    scripts/run-fuzzers.sh build/asan "${FUZZ_SECONDS:-60}"
  fi
done
echo "=== all tests passed"
