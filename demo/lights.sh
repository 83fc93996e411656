#!/bin/sh
# Shows the lights module at work in devsandbox, where the backlight file is
# a plain file standing in for the ACPI video driver's attribute:
#   demo/lights.sh BUILD_DIR
# Exit status 77 when this machine cannot make the sandbox (demo/sandbox.sh).
set -eu
demo_dir=$(cd "$(dirname "$0")" && pwd)
. "$demo_dir/sandbox.sh"

echo "== lights.corvane: set_light on \"backlight\", level written to the ACPI backlight file"
# Emptied before each colour: the real attribute holds only the last value.
for colour in 0xFFFFFFFF 0xFF808080 0xFFFF0000 0xFF00FF00 0xFF0000FF 0x00FFFFFF 0xFF000000; do
    : >"$work/brightness"
    CORVANE_HW_PATH="$build/lights" CORVANE_LOG_FILE="$work/log" \
        $sandbox --bind "$work/brightness:/sys/class/backlight/acpi_video0/brightness" -- \
        $emulator "$build/tools/set_backlight/lights_set_backlight" $colour
done
echo "-- and without the backlight file (warned once in the log):"
CORVANE_HW_PATH="$build/lights" CORVANE_LOG_FILE="$work/log" \
    $sandbox --hide /sys/class/backlight/acpi_video0/brightness -- \
    $emulator "$build/tools/set_backlight/lights_set_backlight" 0xFFFFFFFF 0xFF000000 || true
echo "-- log:"
cat "$work/log" 2>/dev/null || true

