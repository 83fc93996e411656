#!/usr/bin/env bash
# Installs the build's device image into a scratch root and checks it: every
# deliverable at its path, the shared-object names, that each library
# exports only its platform entry points, and that each deliverable needs
# only the libraries the tablet has for it (no C++ runtime, no libgcc_s).
set -euo pipefail
build=$1
nm=${2:-nm}
check_elf=$(cd "$(dirname "$0")/.." && pwd)/cmake/check_elf.cmake
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

cmake --install "$build" --prefix "$root" --component image >/dev/null

fail=0
expect_file() {
  if [ -f "$root/$1" ]; then echo "ok: $1"; else echo "MISSING: $1"; fail=1; fi
}
# The one dynamic-section check (cmake/check_elf.cmake) on an installed file.
check_elf() {
  local file=$1 what=$2 out; shift 2
  [ -f "$root/$file" ] || return 0
  if out=$(cmake -DNM="$nm" -DLIB="$root/$file" "$@" -P "$check_elf" 2>&1); then
    echo "ok: $file $what"
  else
    echo "WRONG: $file $what"; echo "$out"; fail=1
  fi
}
# The shared-object name, and the defined dynamic symbols: exactly the entry
# points named.
expect_exports() {
  local lib=$1; shift
  [ -f "$root/$lib" ] || return 0
  local soname
  soname=$(objdump -p "$root/$lib" | awk '/SONAME/ {print $2}')
  if [ -n "$soname" ] && [ "$soname" != "$(basename "$lib")" ]; then
    echo "WRONG SONAME in $lib: $soname"; fail=1
  fi
  check_elf "$lib" "exports only $*" "-DEXPORTS=$(IFS=';'; echo "$*")"
}
# The NEEDED entries, exactly the libraries named; a name ending in "?" may
# be there or not (libm, which a build needs only if it calls into it).
expect_needed() {
  local file=$1; shift
  check_elf "$file" "needs only $*" "-DNEEDED=$(IFS=';'; echo "$*")"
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
# The host's names for the platform's libraries: libc.so.6 and libm.so.6 are
# glibc's, libdbus-1.so.3 the D-Bus library's; the stand-ins keep the
# platform's names.
expect_needed system/lib/hw/gps.corvane.so liblog.so libc.so.6 'libm.so.6?'
expect_needed system/lib/hw/lights.corvane.so liblog.so libc.so.6
expect_needed system/lib/libravelin-pelquin2.so liblog.so libc.so.6
expect_needed system/bin/agent libdbus-1.so.3 libc.so.6
expect_needed system/bin/service libbinder.so libutils.so libc.so.6
expect_needed system/bin/fake_touchscreen libc.so.6
exit $fail
