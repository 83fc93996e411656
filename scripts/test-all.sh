#!/usr/bin/env bash
# Set-up, build and every test: the default, asan, tsan (GPS and lights
# threads) and i386 presets, the tablet VM's guest tests (vm), then each fuzz
# target for a bounded time. Ends by naming every test that was skipped, and
# why, whether the run passed or not.
# Usage: scripts/test-all.sh [preset...]
set -euo pipefail
cd "$(dirname "$0")/.."

# As root the device sandbox can always make its mount namespace, so there a
# sandbox that does not run is a fault and fails the tests that need it
# instead of skipping them. CORVANE_REQUIRE_SANDBOX=0 lets them skip (a
# container without CAP_SYS_ADMIN); CI=true requires the sandbox as well.
if [ -z "${CORVANE_REQUIRE_SANDBOX:-}" ] && [ "$(id -u)" -eq 0 ]; then
  export CORVANE_REQUIRE_SANDBOX=1
fi

tested=()
report_skipped() {
  local status=$? lines=""
  for preset in "${tested[@]}"; do
    lines+=$(scripts/list-skipped.sh "build/$preset")$'\n'
  done
  lines=$(printf '%s' "$lines" | sed '/^$/d')
  if [ -n "$lines" ]; then
    echo "=== skipped tests (they did not run)"
    printf '%s\n' "$lines"
  else
    echo "=== skipped tests: none"
  fi
  exit "$status"
}
trap report_skipped EXIT

scripts/setup.sh
scripts/check-format.sh

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default asan tsan i386 vm)

for preset in "${presets[@]}"; do
  if [ "$preset" = vm ]; then
    # The tablet VM: the i386 tree's guest tests on a 32-bit kernel with real
    # drivers (vm/test.sh; CORVANE_REQUIRE_VM=0 lets a machine that cannot
    # run the guest skip the stage). Needs the i386 tree built.
    echo "=== vm"
    if [ ! -f build/i386/build.ninja ]; then cmake --preset i386 >/dev/null; fi
    cmake --build --preset i386 >/dev/null
    tested+=(vm)
    vm/test.sh build/i386
    continue
  fi
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "=== $preset: test"
  tested+=("$preset")
  # The summary names the skipped tests; scripts/list-skipped.sh reads it.
  ctest --preset "$preset" 2>&1 | tee "build/$preset/ctest-output.txt"
done

for preset in "${presets[@]}"; do
  if [ "$preset" = asan ]; then
    echo "=== fuzz"
    scripts/run-fuzzers.sh build/asan "${FUZZ_SECONDS:-30}"
  fi
done
echo "=== all tests passed"
