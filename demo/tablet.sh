#!/usr/bin/env bash
# The simulated tablet: starts the simulators and runs each of the six
# deliverables the way the platform uses it, with a live report. Exits 0 only
# if every deliverable behaved as expected, and names those that did not.
#
#   demo/tablet.sh [--build DIR] [--nmea FILE] [--interval MS]
#                  [--seconds N] [--only NAME] [--forever]
#                  [--gpx FILE] [--sky FILE]
#
# NAME: gps, agent, service, term, lights, touchscreen. --forever keeps the
# GPS session running until interrupted.
# --gpx writes the GPS fixes as a GPX track, --sky a picture of the
# satellites (SVG), once the GPS session is over.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
build=$top/build/default
nmea=
interval=1000
seconds=10
only=
forever=0
gpx=
sky=

usage() {
  sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=${2:?}; shift ;;
    --nmea) nmea=${2:?}; shift ;;
    --interval) interval=${2:?}; shift ;;
    --seconds) seconds=${2:?}; shift ;;
    --only) only=${2:?}; shift ;;
    --forever) forever=1 ;;
    --gpx) gpx=${2:?}; shift ;;
    --sky) sky=${2:?}; shift ;;
    -h|--help) usage ;;
    *) echo "tablet: unknown option $1" >&2; usage ;;
  esac
  shift
done
case $only in ""|gps|agent|service|term|lights|touchscreen) ;; *) echo "tablet: unknown part $only" >&2; usage ;; esac
[[ $interval =~ ^[0-9]+$ ]] || { echo "tablet: --interval takes milliseconds" >&2; exit 2; }
[[ $seconds =~ ^[0-9]+$ ]] || { echo "tablet: --seconds takes a whole number" >&2; exit 2; }
if [ -n "$nmea" ]; then
  [ -r "$nmea" ] || { echo "tablet: cannot read $nmea" >&2; exit 2; }
  nmea=$(cd "$(dirname "$nmea")" && pwd)/$(basename "$nmea")
fi
# The track and the picture must be writable before anything starts.
for f in "$gpx" "$sky"; do
  [ -n "$f" ] || continue
  case $only in ""|gps) ;; *) echo "tablet: --gpx and --sky need the gps part" >&2; exit 2 ;; esac
  why=$( ( : >"$f" ) 2>&1 ) || { echo "tablet: cannot write $f: ${why##*: }" >&2; exit 2; }
done
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
[ -z "$gpx" ] || gpx=$(absolute "$gpx")
[ -z "$sky" ] || sky=$(absolute "$sky")
build=$(cd "$build" && pwd) || exit 2

emulator=$("$here/emulator-of.sh" "$build")
work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-tablet-XXXXXX")
pids=()
cleanup() {
  exec 4>&- 2>/dev/null
  for p in "${pids[@]}"; do kill -TERM "-$p" "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'interrupted=1' INT
interrupted=0

declare -A verdict
failed=()
record() {  # NAME STATUS [why]
  if [ "$2" -eq 0 ]; then
    verdict[$1]="ok"
  else
    verdict[$1]="FAILED${3:+ ($3)}"
    failed+=("$1")
  fi
}
wants() { [ -z "$only" ] || [ "$only" = "$1" ]; }
indent() { sed -u 's/^/  /'; }
heading() { printf '\n=== %s\n' "$*"; }

# wait_for FILE TEXT [seconds]
wait_for() {
  local n=$(( ${3:-20} * 10 ))
  while [ $n -gt 0 ]; do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1; n=$((n - 1))
  done
  return 1
}

run_gps() {
  heading "gps.corvane: the location service drives the module; the modem replays ${nmea:-the built-in track}"
  local modem_args=(--rate 1 --loop --autoplay)
  local outputs=()
  [ -z "$gpx" ] || outputs+=(--gpx "$gpx")
  [ -z "$sky" ] || outputs+=(--sky "$sky")
  if [ -n "$nmea" ]; then modem_args+=(--nmea "$nmea"); else modem_args+=(--builtin); fi
  mkfifo "$work/modem.in" "$work/harness.in"
  setsid $emulator "$build/sim/modem/modem_sim" "${modem_args[@]}" \
    <"$work/modem.in" >"$work/modem.out" 2>&1 &
  pids+=($!)
  exec 4>"$work/modem.in"
  if ! wait_for "$work/modem.out" ready; then
    record gps 1 "the modem simulator did not start"; return
  fi
  local data at
  data=$(awk '$1 == "data" {print $2}' "$work/modem.out")
  at=$(awk '$1 == "at" {print $2}' "$work/modem.out")
  echo "  modem: NMEA port $data -> /dev/ttyUSB3, AT port $at -> /dev/ttyUSB4"

  # The harness reads its commands from a pipe kept open here, so the
  # session can run for a set time or until interrupted.
  CORVANE_HW_PATH="$build/hw" CORVANE_LOG_FILE="$work/gps.log" \
    setsid $emulator "$build/sim/devsandbox/devsandbox" \
    --bind "$data:/dev/ttyUSB3" --bind "$at:/dev/ttyUSB4" -- \
    $emulator "$build/sim/location_service/gps_harness" --no-nmea "${outputs[@]}" \
    <"$work/harness.in" >"$work/gps.out" 2>&1 &
  local harness=$!
  pids+=($harness)
  exec 5>"$work/harness.in"
  # mawk reads a pipe in blocks unless told the input is interactive.
  local awk_live=()
  awk -W version 2>&1 | grep -q mawk && awk_live=(-W interactive)
  tail -n +1 -f "$work/gps.out" --pid=$harness 2>/dev/null | awk "${awk_live[@]}" -f "$here/gps-report.awk" &
  local reporter=$!
  printf 'init\ninterval %s\nstart\n' "$interval" >&5
  if [ $forever -eq 1 ]; then
    echo "  (running until interrupted: press Ctrl-C)"
    while [ $interrupted -eq 0 ] && kill -0 $harness 2>/dev/null; do sleep 0.5; done
    interrupted=0
  else
    local n=$((seconds * 10))
    while [ $n -gt 0 ] && [ $interrupted -eq 0 ] && kill -0 $harness 2>/dev/null; do sleep 0.1; n=$((n - 1)); done
  fi
  printf 'stop\nsleep 300\ncleanup\nquit\n' >&5
  exec 5>&-
  wait $harness 2>/dev/null
  local status=$?
  sleep 0.3
  kill $reporter 2>/dev/null; wait $reporter 2>/dev/null
  printf 'quit\n' >&4; exec 4>&-

  echo "  AT commands the modem received:"
  grep '^at-rx ' "$work/modem.out" | sed 's/^at-rx /    /'
  if [ -s "$work/gps.log" ]; then echo "  module log:"; sed 's/^/    /' "$work/gps.log"; fi

  local why=""
  local fixes
  fixes=$(grep -c '^location ' "$work/gps.out")
  grep -q '^init -> 0' "$work/gps.out" || why="init failed"
  grep -q '^caps 6' "$work/gps.out" || why=${why:-"no capability word 6"}
  for s in ENGINE_ON SESSION_BEGIN SESSION_END ENGINE_OFF; do
    grep -q "^status $s" "$work/gps.out" || why=${why:-"no $s"}
  done
  [ "$fixes" -gt 0 ] || why=${why:-"no fix delivered"}
  local at_seen
  at_seen=$(grep '^at-rx ' "$work/modem.out" | sed 's/^at-rx //' | tr -d '\n')
  case $at_seen in
    'AT^WPEND\r\nAT^WPURL='*'\r\nAT^WPDOM=2\r\nAT^WPDGP\r\nAT^WPEND\r\n') ;;
    *) why=${why:-"unexpected AT commands"} ;;
  esac
  [ $status -eq 0 ] || why=${why:-"harness ended with status $status"}
  echo "  $fixes fixes delivered"
  # The harness writes the files after cleanup and says where.
  grep '^gpx ' "$work/gps.out" | sed 's/^gpx /  track (GPX): /'
  grep '^sky ' "$work/gps.out" | sed 's/^sky /  satellites (SVG): /'
  if [ -n "$gpx" ] && ! grep -q '^gpx ' "$work/gps.out"; then why=${why:-"the GPX track was not written"}; fi
  if [ -n "$sky" ] && ! grep -q '^sky ' "$work/gps.out"; then why=${why:-"the satellite picture was not written"}; fi
  grep '^gps_harness: cannot write' "$work/gps.out" | sed 's/^/  /'
  record gps "$([ -z "$why" ] && echo 0 || echo 1)" "$why"
}

# run_script NAME TIMEOUT SCRIPT: a deliverable's own demo, live.
run_script() {
  local name=$1 limit=$2; shift 2
  if [ ! -x "$1" ]; then record "$name" 1 "$1 is missing"; return; fi
  setsid timeout -k 5 "$limit" "$@" 2>&1 | indent
  local status=${PIPESTATUS[0]}
  case $status in
    0) record "$name" 0 ;;
    124) record "$name" 1 "timed out after ${limit}s" ;;
    77) record "$name" 1 "could not run here (see above)" ;;
    *) record "$name" 1 "status $status" ;;
  esac
}

echo "Simulated tablet: build $build${emulator:+ (under $emulator)}"
if wants gps; then run_gps; fi
if wants agent; then
  heading "agent: one registration and one pairing with the simulated Bluetooth daemon on a private bus"
  run_script agent 60 "$here/agent.sh" "$build"
fi
if wants service; then
  heading "service: list, check and call through the stand-in service manager"
  run_script service 60 "$here/service.sh" "$build"
fi
if wants term; then
  heading "libravelin-pelquin2: a shell on a pty through the library in the Java VM"
  run_script term 60 "$here/term.sh" "$build"
fi
if wants lights; then
  heading "lights.corvane: the backlight at its fixed device path"
  run_script lights 60 "$here/lights.sh" "$build"
fi
if wants touchscreen; then
  heading "fake_touchscreen: a touchscreen registered through /dev/uinput"
  run_script touchscreen 60 "$here/touchscreen.sh" "$build"
fi

heading "summary"
for name in gps agent service term lights touchscreen; do
  [ -n "${verdict[$name]:-}" ] && printf '  %-11s %s\n' "$name" "${verdict[$name]}"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "tablet: did not behave as expected: ${failed[*]}"
  exit 1
fi
echo "tablet: every deliverable behaved as expected"
