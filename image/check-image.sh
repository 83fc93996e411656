#!/usr/bin/env bash
# Installs the build's device image into a scratch root and checks it: every
# deliverable at its path, the shared-object names, and that each library
# exports only its platform entry points.
set -euo pipefail
build=$1
nm=${2:-nm}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

cmake --install "$build" --prefix "$root" --component image >/dev/null

fail=0
expect_file() {
  if [ -f "$root/$1" ]; then echo "ok: $1"; else echo "MISSING: $1"; fail=1; fi
}
# Defined dynamic symbols other than the entry points named.
expect_exports() {
  local lib=$1; shift
  [ -f "$root/$lib" ] || return 0
  local soname
  soname=$(objdump -p "$root/$lib" | awk '/SONAME/ {print $2}')
  if [ -n "$soname" ] && [ "$soname" != "$(basename "$lib")" ]; then
    echo "WRONG SONAME in $lib: $soname"; fail=1
  fi
  local got want
  got=$("$nm" -D --defined-only "$root/$lib" | awk '{print $NF}' | sort -u)
  want=$(printf '%s\n' "$@" | sort -u)
  if [ "$got" != "$want" ]; then
    echo "WRONG EXPORTS in $lib:"; diff <(echo "$want") <(echo "$got") || true; fail=1
  else
    echo "ok: $lib exports only $*"
  fi
}

expect_file system/lib/hw/gps.corvane.so
expect_file system/lib/hw/lights.corvane.so
expect_file system/lib/libravelin-pelquin2.so
expect_file system/bin/agent
expect_file system/bin/service
expect_file system/bin/fake_touchscreen
expect_exports system/lib/hw/gps.corvane.so HMI
expect_exports system/lib/hw/lights.corvane.so HMI LCD_FILE init_g_lock
expect_exports system/lib/libravelin-pelquin2.so JNI_OnLoad
exit $fail
