#!/bin/sh
# Usage: expect_failure.sh TEXT COMMAND [ARG...]
# Passes only when COMMAND exits with status 1 and says TEXT.
text=$1
shift
out=$("$@" 2>&1)
status=$?
printf '%s\n' "$out"
if [ "$status" -ne 1 ]; then
  echo "expected exit status 1, got $status" >&2
  exit 1
fi
case $out in
  *"$text"*) exit 0 ;;
esac
echo "expected the output to say: $text" >&2
exit 1
