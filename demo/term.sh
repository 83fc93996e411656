#!/bin/sh
# Starts /bin/sh through libravelin-pelquin2 in a Java VM, runs one command
# on its pseudo-terminal, resizes the terminal and shows the shell's exit
# status. The library's log lines ("I/Exec: ...") go to standard error.
# The VM is the one the build chose for its library, with its options
# (BUILD_DIR/term/vm.txt): the JDK's own, or for a 32-bit tree the 32-bit VM,
# under the build's emulator (qemu-i386).
# Usage: demo/term.sh BUILD_DIR [COMMAND]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: demo/term.sh BUILD_DIR [COMMAND]}
shift
lib=$build/term/lib
if [ ! -f "$lib/libravelin-pelquin2.so" ] || [ ! -d "$build/term/classes" ]; then
    echo "demo: no terminal library in $build; build it with:" >&2
    echo "  cmake --build $build --target ravelin-pelquin2" >&2
    exit 1
fi
vm=$(cat "$build/term/vm.txt" 2>/dev/null) || true
java=${vm%% *}
if [ -z "$vm" ] || [ ! -x "$java" ]; then
    echo "demo: no Java VM for $build (${vm:-term/vm.txt missing: configure the tree again});" >&2
    echo "  scripts/setup.sh installs the VMs" >&2
    exit 1
fi
emulator=$("$here/emulator-of.sh" "$build")
# A sanitizer build's library needs the sanitizer runtime in the VM.
if nm -D "$lib/libravelin-pelquin2.so" 2>/dev/null | grep -q __asan_init; then
    LD_PRELOAD=$(clang++ -print-file-name=libclang_rt.asan-x86_64.so)
    ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1
    export LD_PRELOAD ASAN_OPTIONS
fi
exec $emulator $vm -Djava.library.path="$lib" -cp "$build/term/classes" \
    ravelin.pelquin.ExecDemo "$@"
