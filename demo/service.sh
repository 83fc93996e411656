#!/usr/bin/env bash
# Starts the stand-in service manager with a few services and shows what
# the service tool prints for a listing, two checks and two calls.
# Usage: demo/service.sh [BUILD_DIR]    (default: build/default)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/default}
manager=$build/platform/servicemanager/servicemanager
tool=$build/service/service
for b in "$manager" "$tool"; do
  [ -x "$b" ] || { echo "demo: $b is not built" >&2; exit 1; }
done

# A 32-bit build runs under the emulator it was configured with.
read -ra run <<<"$("$top/demo/emulator-of.sh" "$build")"

work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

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

# show STATUS TEXT ARGS...: runs "service ARGS...", shows its output, and
# checks that it ended with STATUS and printed TEXT.
failures=0
show() {
  local want_status=$1 want_text=$2 status=0 out
  shift 2
  echo "\$ service $*"
  out=$("${run[@]}" "$tool" "$@" 2>&1) || status=$?
  printf '%s\n(exit status %s)\n\n' "$out" "$status"
  if [ "$status" -ne "$want_status" ] || ! grep -qF -- "$want_text" <<<"$out"; then
    echo "demo: expected status $want_status and \"$want_text\"" >&2
    failures=$((failures + 1))
  fi
}
show 0 $'1\tphone: [com.android.internal.telephony.ITelephony]' list
show 0 "Service phone: found" check phone
show 0 "Service bluetooth: not found" check bluetooth
show 0 "0x00000000: 00000000 00000001" call phone 3 i32 42
show 0 "Result: Parcel(" call activity 1 s16 "héllo" \
  intent action=android.intent.action.VIEW data=http://example.com/?q=1
show 10 "service: Service media.player does not exist" call media.player 1

if [ "$failures" -ne 0 ]; then
  echo "demo: $failures command(s) did not behave as expected" >&2
  exit 1
fi
echo "demo: every command behaved as expected"
