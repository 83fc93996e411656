#!/usr/bin/env bash
# Fails when a C or C++ file is not as clang-format (.clang-format) lays it out.
set -euo pipefail
cd "$(dirname "$0")/.."
bad=$(git ls-files '*.c' '*.cc' '*.cpp' '*.h' | xargs clang-format --dry-run 2>&1 | grep -c 'warning:' || true)
if [ "$bad" -ne 0 ]; then
  git ls-files '*.c' '*.cc' '*.cpp' '*.h' | xargs clang-format --dry-run 2>&1 | grep 'warning:' | head -20
  echo "format: $bad places differ from clang-format; run clang-format -i on them" >&2
  exit 1
fi
echo "format: clean"
