#!/usr/bin/env bash
# Runs the real GPS module (gps.corvane.so) the way the tablet does: the
# simulated modem replays an NMEA track on two pseudo-terminals, the device
# sandbox shows them at /dev/ttyUSB3 and /dev/ttyUSB4, and the location-
# service harness prints each status change, fix and satellite list for a
# bounded time, then cleans up.
#
#   demo/gps.sh --build DIR [--seconds N] [--interval MS] [--track FILE] [--nmea]
#               [--gpx FILE] [--sky FILE]
#
# DIR is a configured and built tree (build/default, say); a 32-bit tree runs
# under the emulator it was configured with (EMULATOR overrides it). The module's log goes to standard error.
# --gpx writes the delivered fixes as a GPX track, --sky a picture of the
# satellites (SVG); a path that cannot be written stops the demo before it starts.
set -euo pipefail

build="" seconds=10 interval=1000 track="" show_nmea="--no-nmea" outputs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --interval) interval="$2"; shift 2 ;;
    --track) track="$2"; shift 2 ;;
    --nmea) show_nmea=""; shift ;;
    --gpx|--sky) [ $# -ge 2 ] || { echo "demo/gps: $1 needs a file name" >&2; exit 2; }
      why=$( ( : >"$2" ) 2>&1 ) || { echo "demo/gps: cannot write $2: ${why##*: }" >&2; exit 2; }
      outputs+=("$1" "$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"); shift 2 ;;
    *) echo "usage: $0 --build DIR [--seconds N] [--interval MS] [--track FILE] [--nmea] [--gpx FILE] [--sky FILE]" >&2
       exit 2 ;;
  esac
done
[ -n "$build" ] || { echo "demo/gps: --build DIR is required" >&2; exit 2; }
build="$(cd "$build" && pwd)"
read -ra emu <<<"${EMULATOR-$("$(dirname "$0")/emulator-of.sh" "$build")}"
track_args=(--builtin)
[ -z "$track" ] || track_args=(--nmea "$track")

at_log="$(mktemp)"
coproc MODEM { exec "${emu[@]}" "$build/sim/modem/modem_sim" "${track_args[@]}" --rate 1 --loop \
  --autoplay --at-log "$at_log"; }
modem_pid=$MODEM_PID
trap 'kill "$modem_pid" 2>/dev/null || true; rm -f "$at_log"' EXIT
read -r -t 20 word data <&"${MODEM[0]}" && [ "$word" = data ] || { echo "demo/gps: modem did not start" >&2; exit 1; }
read -r -t 20 word at <&"${MODEM[0]}" && [ "$word" = at ] || { echo "demo/gps: modem did not start" >&2; exit 1; }

echo "modem: NMEA on $data, AT on $at; the module sees /dev/ttyUSB3 and /dev/ttyUSB4"
CORVANE_HW_PATH="$build/hw" "${emu[@]}" "$build/sim/devsandbox/devsandbox" \
  --bind "$data:/dev/ttyUSB3" --bind "$at:/dev/ttyUSB4" -- \
  "${emu[@]}" "$build/sim/location_service/gps_harness" \
  --run "$seconds" --interval "$interval" $show_nmea "${outputs[@]}" || status=$?
echo "modem: AT commands received:"
tr -d '\r' < "$at_log" | sed 's/^/  /'
exit "${status:-0}"
