#!/bin/sh
# Starts /bin/sh through libravelin-pelquin2 in the JDK's VM, runs one command
# on its pseudo-terminal, resizes the terminal and shows the shell's exit
# status. The library's log lines ("I/Exec: ...") go to standard error.
# Usage: term/demo.sh BUILD_DIR [COMMAND]
set -eu
build=${1:?usage: term/demo.sh BUILD_DIR [COMMAND]}
shift
java_home=${CORVANE_JAVA_HOME:-/usr/lib/jvm/java-17-openjdk-amd64}
lib=$build/term/lib
if [ ! -f "$lib/libravelin-pelquin2.so" ] || [ ! -d "$build/term/classes" ]; then
    echo "demo: no terminal library in $build; build it with:" >&2
    echo "  cmake --build $build --target ravelin-pelquin2" >&2
    exit 1
fi
# A sanitizer build's library needs the sanitizer runtime in the VM.
if nm -D "$lib/libravelin-pelquin2.so" 2>/dev/null | grep -q __asan_init; then
    LD_PRELOAD=$(clang++ -print-file-name=libclang_rt.asan-x86_64.so)
    ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1
    export LD_PRELOAD ASAN_OPTIONS
fi
exec "$java_home/bin/java" -Djava.library.path="$lib" -cp "$build/term/classes" \
    ravelin.pelquin.ExecDemo "$@"
