#!/usr/bin/env bash
# The main job: installs what is missing, builds the default preset and runs
# the simulated tablet. Options are passed on to demo/tablet.sh
# (--nmea FILE, --interval MS, --seconds N, --only PART, --forever,
# --gpx FILE, --sky FILE).
set -euo pipefail

# File names are the caller's, relative to where the demo was started; a
# track or picture that cannot be written stops the demo before the build.
args=()
while [ $# -gt 0 ]; do
  args+=("$1")
  case $1 in
    --nmea|--gpx|--sky)
      [ $# -ge 2 ] || { echo "demo: $1 needs a file name" >&2; exit 2; }
      file=$2
      case $file in /*) ;; *) file=$PWD/$file ;; esac
      if [ "$1" != --nmea ]; then
        why=$( ( : >"$file" ) 2>&1 ) || { echo "demo: cannot write $2: ${why##*: }" >&2; exit 2; }
      fi
      args+=("$file")
      shift ;;
  esac
  shift
done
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
demo/tablet.sh --build build/default "${args[@]}"
