#!/bin/sh
# Shows the fake touchscreen at work in devsandbox, where /dev/uinput is a
# plain file that keeps the set-up record the program writes:
#   demo/touchscreen.sh BUILD_DIR
# Exit status 77 when this machine cannot make the sandbox (demo/sandbox.sh).
set -eu
demo_dir=$(cd "$(dirname "$0")" && pwd)
. "$demo_dir/sandbox.sh"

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
