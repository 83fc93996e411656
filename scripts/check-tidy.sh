#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) on every source built into the six
# deliverables, with their headers, one clang-tidy per core. Fails on
# any finding. Reads the build's compile_commands.json.
# Usage: scripts/check-tidy.sh BUILD_DIR SOURCE_LIST [CLANG_TIDY]
#   SOURCE_LIST: one absolute path a line (<build>/image/deliverable_sources.txt)
set -euo pipefail
build=${1:?usage: scripts/check-tidy.sh BUILD_DIR SOURCE_LIST [CLANG_TIDY]}
list=${2:?usage: scripts/check-tidy.sh BUILD_DIR SOURCE_LIST [CLANG_TIDY]}
tidy=${3:-clang-tidy}
[ -f "$build/compile_commands.json" ] || { echo "tidy: no $build/compile_commands.json" >&2; exit 1; }
[ -s "$list" ] || { echo "tidy: no sources listed in $list" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
sort -u "$list" | sed '/^$/d' |
  xargs -d '\n' -n 1 -P "$(nproc)" "$tidy" -p "$build" --quiet >"$out" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  grep -E 'warning:|error:' "$out" | sort -u
  echo "tidy: findings above (or clang-tidy failed); see .clang-tidy" >&2
  exit 1
fi
echo "tidy: $(sort -u "$list" | sed '/^$/d' | wc -l) sources clean"
