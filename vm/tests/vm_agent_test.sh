#!/bin/sh
# The pairing agent on the tablet VM's system bus: Debian's dbus-daemon with
# its stock default-deny policy plus the policy device/ ships (the guest's
# init installs it). The Bluetooth daemon (kestrum-sim) and the agent run as
# the user "bluetooth", as device/'s init entries have them. Registration and
# pairing go through; a stranger (user nobody) is refused by the bus itself,
# both when it claims "org.kestrum" and when it calls the agent.
# Usage: vm_agent_test.sh BUILD_DIR   (in the guest only; exit 77 = skipped)
set -eu
build=${1:?usage: vm_agent_test.sh BUILD_DIR}
[ -n "${CORVANE_VM:-}" ] || { echo "runs in the tablet VM only (vm/test.sh)"; exit 1; }
[ -f /etc/dbus-1/system.d/corvane-agent-bus.conf ] || {
  echo "no bus policy from device/ installed in the guest (device/corvane-agent-bus.conf)"; exit 77; }
agent_bin=$build/agent/agent
sim_bin=$build/sim/kestrum/kestrum-sim
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/dbus/system_bus_socket
work=$(mktemp -d)
chmod 755 "$work"
pids=""
cleanup() {
  exec 3>&- 4>&- 2>/dev/null || true
  for p in $pids; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; for f in "$work"/*.out "$work"/*.err; do echo "--- $f"; cat "$f"; done; exit 1; }
# ended PID: waits (10 s at most) for the program to end; its status.
ended() {
  i=0
  while kill -0 "$1" 2>/dev/null; do
    [ $i -lt 100 ] || fail "process $1 did not end"
    sleep 0.1; i=$((i + 1))
  done
  s=0; wait "$1" || s=$?
  return $s
}
wait_for() {  # FILE REGEX
  i=0
  while [ $i -lt 300 ]; do
    grep -qE -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1; i=$((i + 1))
  done
  fail "no '$2' in $(basename "$1")"
}
bluetooth=$(id -u bluetooth)   # the guest's init adds it (Android's AID_BLUETOOTH)
nobody=65534
# The command words that run a program as that user; setpriv execs it, so $!
# of a program started in the background is the program's own.
as_bluetooth="setpriv --reuid=$bluetooth --regid=$bluetooth --clear-groups"
as_nobody="setpriv --reuid=$nobody --regid=$nobody --clear-groups"

# The daemon, as its own user.
mkfifo "$work/sim.in"
$as_bluetooth "$sim_bin" <"$work/sim.in" >"$work/sim.out" 2>"$work/sim.err" &
pids="$pids $!"
exec 3>"$work/sim.in"
wait_for "$work/sim.out" "^ready "

echo "1. registration"
$as_bluetooth "$agent_bin" --capabilites DisplayYesNo 123456 >"$work/reg.out" 2>"$work/reg.err" &
agent=$!; pids="$pids $agent"
wait_for "$work/sim.out" "^recv RegisterAgent"
echo "call @agent @path RequestPinCode o:/org/kestrum/hci0/dev_00_11_22_33_44_66" >&3
wait_for "$work/sim.out" "^reply [0-9]+ RequestPinCode s:123456$"

echo "2. a stranger (user nobody) calls the agent: refused by the bus"
mkfifo "$work/stranger.in"
$as_nobody "$sim_bin" --stranger <"$work/stranger.in" >"$work/stranger.out" 2>"$work/stranger.err" &
pids="$pids $!"
exec 4>"$work/stranger.in"
wait_for "$work/stranger.out" "^ready "
echo "who" >&3
wait_for "$work/sim.out" "^agent "
who=$(sed -n 's/^agent //p' "$work/sim.out" | tail -1)
echo "aim $who" >&4
wait_for "$work/stranger.out" "^ok aim"
echo "call @agent @path RequestPinCode o:/dev/a" >&4
wait_for "$work/stranger.out" "^error [0-9]+ RequestPinCode org.freedesktop.DBus.Error.AccessDenied"
grep -q "Rejected send message" "$work/stranger.out" || fail "the refusal is not the bus's own"
echo "call @agent @path Release" >&4
wait_for "$work/stranger.out" "^error [0-9]+ Release org.freedesktop.DBus.Error.AccessDenied"
echo "quit" >&4

echo "3. the daemon still served; the agent ends on SIGINT and unregisters"
echo "call @agent @path Cancel" >&3
wait_for "$work/sim.out" "^reply [0-9]+ Cancel"
kill -INT "$agent"
ended "$agent" || true
wait_for "$work/sim.out" "^recv UnregisterAgent"

echo "4. pairing"
$as_bluetooth "$agent_bin" 0000 00:11:22:33:44:66 >"$work/pair.out" 2>"$work/pair.err" &
agent=$!; pids="$pids $agent"
wait_for "$work/sim.out" "^recv CreatePairedDevice"
echo "call @agent @path RequestPinCode o:/org/kestrum/hci0/dev_00_11_22_33_44_66" >&3
wait_for "$work/sim.out" "^reply [0-9]+ RequestPinCode s:0000$"
echo "call @agent @path Release" >&3
wait_for "$work/sim.out" "^reply [0-9]+ Release"
status=0; ended "$agent" || status=$?
[ "$status" -eq 0 ] || fail "the pairing agent ended with $status"

echo "5. a stranger may not own org.kestrum"
$as_nobody "$sim_bin" </dev/null >"$work/claim.out" 2>"$work/claim.err" && fail "the stranger's sim ran"
grep -q "cannot own org.kestrum" "$work/claim.err" || fail "no refusal of the name"
grep -q "not allowed to own" "$work/claim.err" || fail "the name was not refused by the bus"
echo "quit" >&3
echo "passed"
