#!/usr/bin/env bash
# The main job: installs what is missing, builds the default preset and runs
# the simulated tablet. Options are passed on to sim/tablet/tablet.sh
# (--nmea FILE, --interval MS, --seconds N, --only PART, --forever).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh >/dev/null
log=$(mktemp)
trap 'rm -f "$log"' EXIT
echo "demo: building the default preset (the first build takes a few minutes)"
if ! { cmake --preset default && cmake --build --preset default; } >"$log" 2>&1; then
  tail -n 40 "$log"
  echo "demo: the build failed" >&2
  exit 1
fi
sim/tablet/tablet.sh --build build/default "$@"
