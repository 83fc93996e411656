#!/usr/bin/env bash
# The `=== vm` stage of scripts/test-all.sh: boots the tablet VM once and runs
# the 32-bit tree's guest tests (ctest label "vm") in it, with the modem
# simulator on the USB serial adapters. Leaves what scripts/list-skipped.sh
# reads in build/vm (ctest-output.txt, Testing/Temporary/LastTest.log) and the
# guest's exchange folder in build/vm/guest (console, AT and backlight records,
# the unplug times).
# A machine that cannot run the guest fails the stage; with
# CORVANE_REQUIRE_VM=0 the stage is then listed as skipped instead.
# Usage: vm/test.sh [BUILD_DIR]     (default build/i386)
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$PWD
build=$(cd "${1:-build/i386}" && pwd)
stage=$tree/build/vm
rm -rf "$stage"
mkdir -p "$stage/Testing/Temporary" "$stage/guest" "$build/Testing"
started=$(date +%s.%N)

cannot_run() {
  echo "vm: the guest cannot run here: $*" >&2
  if [ "${CORVANE_REQUIRE_VM:-1}" = 0 ]; then
    # Listed like a skipped test of the presets (scripts/list-skipped.sh).
    printf '  1/1 Test #1: vm ... Skipped\n\nThe following tests did not run:\n\t  1 - vm (Skipped)\n' > "$stage/ctest-output.txt"
    printf '1/1 Test: vm\nOutput:\n----------------------------------------------------------\nthe guest cannot run here (CORVANE_REQUIRE_VM=0): %s\n<end of output>\n' "$*" \
      > "$stage/Testing/Temporary/LastTest.log"
    exit 0
  fi
  echo "vm: set CORVANE_REQUIRE_VM=0 to let the stage skip on such a machine" >&2
  exit 1
}
command -v qemu-system-i386 >/dev/null || cannot_run "no qemu-system-i386 (scripts/setup.sh installs it)"
[ -x "$build/vm/vm_gps_test" ] || cannot_run "$build has no guest tests (a 32-bit tree built with vm/)"
# The guest runs the tree's programs itself: a tree whose tests start them
# under qemu-i386 (a host kernel without 32-bit execution) cannot run there.
[ -z "$(tr -d ' \n' < "$build/emulator.txt" 2>/dev/null)" ] ||
  cannot_run "$build runs its programs under $(cat "$build/emulator.txt"), which the guest does not have"
vm/image.sh >/dev/null || cannot_run "the kernel or userland could not be made (vm/image.sh)"

status=0
vm/run.sh --out "$stage/guest" --timeout 900 ${CORVANE_VM_BUS_POLICY:+--bus-policy "$CORVANE_VM_BUS_POLICY"} --modem "--builtin --rate 4 --loop --autoplay" \
  -- sh "$tree/vm/guest/tests.sh" "$build" > "$stage/guest.log" 2>&1 || status=$?
cat "$stage/guest.log"
if [ ! -s "$stage/guest/ctest-output.txt" ]; then
  grep -q 'corvane-vm: ready' "$stage/guest/console.log" 2>/dev/null ||
    cannot_run "the guest did not boot (build/vm/guest/console.log)"
  echo "vm: the guest ran no tests" >&2
  exit 1
fi
cp "$stage/guest/ctest-output.txt" "$stage/"
cp "$stage/guest/LastTest.log" "$stage/Testing/Temporary/" 2>/dev/null || true
ready=$(sed -n 's/.*corvane-vm: ready after \([0-9.]*\) s.*/\1/p' "$stage/guest/console.log" | head -1)
echo "vm: boot to first command ${ready:-?} s (guest uptime); unplug-to-ENGINE_OFF ms:" \
  "$(cat "$stage/guest/unplug-times.txt" 2>/dev/null || echo '(not measured)')"
echo "vm: stage took $(awk -v a="$started" -v b="$(date +%s.%N)" "BEGIN { printf \"%.0f\", b - a }") s"
exit $status
