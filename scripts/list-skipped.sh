#!/usr/bin/env bash
# Names every test the last ctest run in a build folder skipped, with the
# reason the test gave (the line after GoogleTest's "Skipped"; for a test
# that reran itself elsewhere, the innermost one).
# Usage: scripts/list-skipped.sh build/<preset>
set -euo pipefail
dir=${1:?usage: scripts/list-skipped.sh build/<preset>}
log="$dir/Testing/Temporary/LastTest.log"
[ -f "$log" ] || exit 0
awk -v preset="$(basename "$dir")" '
  /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); name = $0; why = ""; take = 0; next }
  take && NF { why = $0; take = 0; next }
  /: Skipped$/ { take = 1; next }
  /^Skip regular expression found in output|^Skipped by/ {
    printf "  %-8s %s: %s\n", preset, name, (why == "" ? "(no reason given)" : why)
  }
' "$log"
