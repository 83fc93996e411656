#!/usr/bin/env bash
# Names every test the last ctest run in a build folder skipped, with its
# reason: the test's own skip message (the line after GoogleTest's
# "Skipped"; for a test that reran itself elsewhere, the innermost one), or
# else the last line the test printed. The names come from ctest's summary,
# which scripts/test-all.sh keeps in BUILD/ctest-output.txt; the output of
# each test from ctest's log.
# Usage: scripts/list-skipped.sh build/<preset>
set -euo pipefail
dir=${1:?usage: scripts/list-skipped.sh build/<preset>}
summary="$dir/ctest-output.txt"
log="$dir/Testing/Temporary/LastTest.log"
[ -f "$summary" ] || exit 0
sed -n 's/^[[:space:]]*[0-9][0-9]* - \(.*\) (Skipped)$/\1/p' "$summary" |
  while IFS= read -r name; do
    why=""
    if [ -f "$log" ]; then
      why=$(awk -v want="$name" '
        /^[0-9]+\/[0-9]+ Test: / { t = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", t); inside = (t == want); next }
        !inside { next }
        /^<end of output>$/ { inside = 0; next }
        take && NF { skip = $0; take = 0; next }
        /: Skipped$/ { take = 1; next }
        NF && !/^-+$/ && !/^Output:$/ && !/^(Command|Directory): / && !/start time:/ { last = $0 }
        END { print (skip != "" ? skip : last) }
      ' "$log")
    fi
    printf '  %-8s %s: %s\n' "$(basename "$dir")" "$name" "${why:-(no reason given)}"
  done
