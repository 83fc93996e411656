#!/bin/sh
# Shows the lights module and the fake touchscreen at work, each in
# devsandbox so the fixed device paths hold stand-ins:
#   lights/demo.sh BUILD_DIR
# The backlight file is a plain file; /dev/uinput is a plain file that keeps
# the set-up record the program writes. Exit status 77 when this machine
# cannot make the sandbox's mount namespace (devsandbox's own 77) and the
# sandbox is not required (CORVANE_REQUIRE_SANDBOX=1 or CI=true); any other
# sandbox failure is a failure.
set -eu

build=${1:?usage: demo.sh BUILD_DIR}
build=$(cd "$build" && pwd)
# A 32-bit build runs under qemu-i386 here, like its tests.
emulator=$("$(dirname "$0")/../sim/emulator-of.sh" "$build")
sandbox="$emulator $build/sim/devsandbox/devsandbox"
work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-demo-XXXXXX")
pid=
cleanup() {
    # The whole group: a tracer that is stopped lets its tracee run on.
    if [ -n "$pid" ]; then kill -KILL "-$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

required=0
case "${CORVANE_REQUIRE_SANDBOX:-}" in
    "") case "${CI:-}" in "" | false | 0) ;; *) required=1 ;; esac ;;
    0) ;;
    *) required=1 ;;
esac
$sandbox -- true 2>"$work/why" && status=0 || status=$?
if [ "$status" -ne 0 ]; then
    echo "demo: $(cat "$work/why")" >&2
    if [ "$status" -eq 77 ] && [ "$required" -eq 0 ]; then exit 77; fi
    echo "demo: the device sandbox does not work (status $status)" >&2
    exit 1
fi

echo "== lights.corvane: set_light on \"backlight\", level written to the ACPI backlight file"
# Emptied before each colour: the real attribute holds only the last value.
for colour in 0xFFFFFFFF 0xFF808080 0xFFFF0000 0xFF00FF00 0xFF0000FF 0x00FFFFFF 0xFF000000; do
    : >"$work/brightness"
    CORVANE_HW_PATH="$build/lights" CORVANE_LOG_FILE="$work/log" \
        $sandbox --bind "$work/brightness:/sys/class/backlight/acpi_video0/brightness" -- \
        $emulator "$build/lights/lights_set_backlight" $colour
done
echo "-- and without the backlight file (warned once in the log):"
CORVANE_HW_PATH="$build/lights" CORVANE_LOG_FILE="$work/log" \
    $sandbox --hide /sys/class/backlight/acpi_video0/brightness -- \
    $emulator "$build/lights/lights_set_backlight" 0xFFFFFFFF 0xFF000000 || true
echo "-- log:"
cat "$work/log" 2>/dev/null || true

echo
echo "== fake_touchscreen: registers \"Fake Touchscreen\" on the /dev/uinput stand-in"
: >"$work/uinput"
: >"$work/trace"
program="$build/fake_touchscreen/fake_touchscreen"
# The program's own system calls: qemu's -strace log (on standard error)
# for the 32-bit build, strace natively.
if [ -n "$emulator" ]; then
    setsid $sandbox --bind "$work/uinput:/dev/uinput" -- $emulator -strace "$program" 2>"$work/trace" &
elif command -v strace >/dev/null; then
    setsid $sandbox --bind "$work/uinput:/dev/uinput" -- \
        strace -qq -e trace=openat,write,ioctl -e raw=ioctl -o "$work/trace" -- "$program" &
else
    echo "(strace is not installed: the requests are not shown)" >"$work/trace"
    setsid $sandbox --bind "$work/uinput:/dev/uinput" -- "$program" &
fi
pid=$!
i=0
until [ "$(wc -c <"$work/uinput")" -ge 1116 ] && { grep -q 0x5501 "$work/trace" || grep -q 'not installed' "$work/trace"; }; do
    i=$((i + 1))
    [ $i -lt 300 ] || { echo "demo: the device received nothing" >&2; exit 1; }
    sleep 0.1
done
echo "-- the device received $(wc -c <"$work/uinput") bytes (the legacy set-up record):"
od -A d -c "$work/uinput" | head -n 3
echo "   ... all zero to the end"
echo "-- and these requests (UI_SET_EVBIT 0x40045564, UI_SET_ABSBIT 0x40045567,"
echo "   UI_SET_KEYBIT 0x40045565, UI_DEV_CREATE 0x5501):"
grep -E 'uinput|write\(|ioctl\(|not installed' "$work/trace" | grep -v 'write([12],' || true
if kill -0 "$pid" 2>/dev/null; then echo "-- fake_touchscreen is still running (sleeping), as it should"; fi
