#!/bin/sh
# Prints the command that runs BUILD_DIR's binaries on this machine: the
# emulator the build was configured with (qemu-i386 for the 32-bit build),
# or nothing for a native build. The demo scripts put it before every binary
# they start, as the tests do.
set -eu
file=${1:?usage: emulator-of.sh BUILD_DIR}/emulator.txt
[ -r "$file" ] || exit 0
cat "$file"
