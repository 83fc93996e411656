#!/usr/bin/env bash
# Starts the stand-in service manager with a few services and shows what
# the service tool prints for a listing, two checks and two calls.
# Usage: service/demo.sh [BUILD_DIR]    (default: build/default)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/default}
manager=$build/platform/servicemanager/servicemanager
tool=$build/service/service
for b in "$manager" "$tool"; do
  [ -x "$b" ] || { echo "demo: $b is not built" >&2; exit 1; }
done

# A 32-bit build (ELF class byte 1) runs under qemu-i386 on a 64-bit host.
run=()
if [ "$(od -An -tx1 -j4 -N1 "$tool" | tr -d ' ')" = 01 ] && [ "$(uname -m)" = x86_64 ]; then
  run=(qemu-i386)
fi

work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

cat >"$work/services.table" <<'TABLE'
# name         interface                                    behaviour
activity       android.app.IActivityManager                 echo
phone          com.android.internal.telephony.ITelephony    words 0 1
window         android.view.IWindowManager                  echo
media.player   android.media.IMediaPlayerService            refuse
TABLE

export CORVANE_SERVICEMANAGER_SOCKET=$work/servicemanager.sock
"${run[@]}" "$manager" "$work/services.table" >"$work/manager.log" 2>&1 &
pid=$!
for _ in $(seq 300); do
  grep -q 'servicemanager: ready' "$work/manager.log" && break
  kill -0 "$pid" 2>/dev/null || { cat "$work/manager.log" >&2; exit 1; }
  sleep 0.1
done
grep -q 'servicemanager: ready' "$work/manager.log" || { echo "demo: no service manager" >&2; exit 1; }

show() {
  echo "\$ service $*"
  local status=0
  "${run[@]}" "$tool" "$@" || status=$?
  echo "(exit status $status)"
  echo
}
show list
show check phone
show check bluetooth
show call phone 3 i32 42
show call activity 1 s16 "héllo" intent action=android.intent.action.VIEW data=http://example.com/?q=1
