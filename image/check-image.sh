#!/usr/bin/env bash
# Installs the build's device image into a scratch root and checks it: every
# deliverable at its path, the shared-object names, that each library
# exports only its platform entry points, and that each deliverable needs
# only the libraries the tablet has for it (no C++ runtime, no libgcc_s).
# What it expects comes from each deliverable's declaration
# (<build>/image/expected-image.txt, written by image/CMakeLists.txt).
# Usage: check-image.sh BUILD_DIR EXPECTED [NM]
set -euo pipefail
set -f  # "libm.so.6?" is a name, not a pattern
build=$1
expected=$2
nm=${3:-nm}
[ -s "$expected" ] || { echo "no deliverables listed in $expected"; exit 1; }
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

while IFS='|' read -r file exports needs; do
  [ -n "$file" ] || continue
  expect_file "$file"
  # A library: its SONAME and exactly its export list. A program: its
  # dynamic symbols are the C library's business, not checked.
  [ -z "$exports" ] || expect_exports "$file" $exports
  # libc.so.6 and libm.so.6 are glibc's names, libdbus-1.so.3 the D-Bus
  # library's; the stand-ins keep the platform's names.
  expect_needed "$file" $needs
done <"$expected"
exit $fail
