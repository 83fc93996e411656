# Sourced by the demos that need the fixed device paths (lights.sh,
# touchscreen.sh): sets build, emulator, sandbox and work, removes work and
# the process group in $pid on exit, and checks that devsandbox runs. Exit
# status 77 when this machine cannot make the sandbox's mount namespace
# (devsandbox's own 77) and the sandbox is not required
# (CORVANE_REQUIRE_SANDBOX=1 or CI=true); any other sandbox failure is a
# failure.
build=${1:?usage: $0 BUILD_DIR}
build=$(cd "$build" && pwd)
# A 32-bit build runs under qemu-i386 here, like its tests.
emulator=$("$demo_dir/emulator-of.sh" "$build")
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

