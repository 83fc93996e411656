#!/usr/bin/env bash
# The main job: installs what is missing, builds the default preset and runs
# the simulated tablet. Options are passed on to sim/tablet/tablet.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh >/dev/null
cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
if [ -x sim/tablet/tablet.sh ]; then
  exec sim/tablet/tablet.sh --build build/default "$@"
fi
exec build/default/sim/nmea_replay/nmea_replay "$@"
