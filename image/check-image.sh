#!/usr/bin/env bash
# Installs the build's device image into a scratch root and checks it: every
# deliverable at its path, the shared-object names, that each library
# exports only its platform entry points, and that each deliverable needs
# only the libraries the tablet has for it (no C++ runtime, no libgcc_s).
set -euo pipefail
build=$1
nm=${2:-nm}
check_exports=$(cd "$(dirname "$0")/.." && pwd)/cmake/check_exports.cmake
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
  local want
  want=$(IFS=';'; echo "$*")
  if cmake -DNM="$nm" -DLIB="$root/$lib" "-DEXPECTED=$want" -P "$check_exports" >/dev/null; then
    echo "ok: $lib exports only $*"
  else
    echo "WRONG EXPORTS in $lib"; fail=1
  fi
}

# The NEEDED entries, exactly the libraries named; a name ending in "?" may
# be there or not (libm, which a build needs only if it calls into it).
expect_needed() {
  local file=$1; shift
  [ -f "$root/$file" ] || return 0
  local got want optional=()
  got=$(readelf -d "$root/$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | sort -u)
  want=$(printf '%s\n' "$@" | grep -v '?$' | sort -u)
  for lib in "$@"; do
    case $lib in *\?) optional+=("${lib%\?}") ;; esac
  done
  local required
  required=$(printf '%s\n' "$got" | grep -vxF -f <(printf '%s\n' "${optional[@]}" "") || true)
  if [ "$required" != "$want" ]; then
    echo "WRONG NEEDED in $file:"; diff <(echo "$want") <(echo "$required") || true; fail=1
  else
    echo "ok: $file needs only $(echo $got)"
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
