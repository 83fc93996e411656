#!/usr/bin/env bash
# The main job: installs what is missing, builds the default preset and runs
# the simulated tablet. Options are passed on to demo/tablet.sh
# (--nmea FILE, --interval MS, --seconds N, --only PART, --forever,
# --gpx FILE, --sky FILE).
# --vm: builds the i386 preset instead and runs the simulated tablet inside
# the tablet VM (vm/run.sh: Debian's 32-bit kernel, the 32-bit build); there
# the files named by --gpx and --sky cannot be written (the tree is shared
# read-only), so --vm takes neither.
set -euo pipefail

# File names are the caller's, relative to where the demo was started; a
# track or picture that cannot be written stops the demo before the build.
args=()
vm=0
while [ $# -gt 0 ]; do
  if [ "$1" = --vm ]; then vm=1; shift; continue; fi
  args+=("$1")
  case $1 in
    --nmea|--gpx|--sky)
      [ $# -ge 2 ] || { echo "demo: $1 needs a file name" >&2; exit 2; }
      file=$2
      case $file in /*) ;; *) file=$PWD/$file ;; esac
      if [ "$1" != --nmea ]; then
        [ $vm -eq 0 ] || { echo "demo: --vm takes no $1 (the guest cannot write the host's files)" >&2; exit 2; }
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
preset=default
[ $vm -eq 0 ] || preset=i386
echo "demo: building the $preset preset (the first build takes a few minutes)"
if ! { cmake --preset $preset && cmake --build --preset $preset; } >"$log" 2>&1; then
  tail -n 40 "$log"
  echo "demo: the build failed" >&2
  exit 1
fi
if [ $vm -eq 1 ]; then
  # A track from --nmea must be readable in the guest: under the tree, or
  # copied into the guest's exchange folder.
  out=$(mktemp -d /tmp/corvane-demo-vm.XXXXXX)
  trap 'rm -f "$log"; rm -rf "$out"' EXIT
  for i in "${!args[@]}"; do
    if [ "${args[$i]}" = --nmea ]; then
      cp "${args[$((i + 1))]}" "$out/track.nmea"
      args[i+1]=/vm-out/track.nmea
    fi
  done
  echo "demo: booting the tablet VM (the first boot builds its userland, about 3 minutes)"
  status=0
  vm/run.sh --out "$out" -- demo/tablet.sh --build "$PWD/build/i386" "${args[@]}" || status=$?
  exit $status
fi
demo/tablet.sh --build build/default "${args[@]}"
