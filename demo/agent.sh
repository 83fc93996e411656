#!/usr/bin/env bash
# Runs the Bluetooth pairing agent against the simulated Bluetooth daemon on a
# private bus: one registration (the daemon then asks for a PIN, a passkey, a
# confirmation and an authorisation, cancels, and the agent is stopped with
# SIGINT) and one pairing (the daemon asks for the PIN, then releases the
# agent). Prints what each side saw.
# Usage: demo/agent.sh BUILD_DIR      (e.g. build/default)
set -euo pipefail

build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
agent_bin=$build/agent/agent
sim_bin=$build/sim/kestrum/kestrum-sim
for f in "$agent_bin" "$sim_bin"; do
  [ -x "$f" ] || { echo "demo/agent: $f is not built" >&2; exit 1; }
done

# A 32-bit build (the tablet's ABI) runs its programs under qemu-i386 on a
# 64-bit host; dbus-daemon is always the host's own.
read -ra emulator <<<"$("$here/emulator-of.sh" "$build")"

work=$(mktemp -d)
pids=()
cleanup() {
  exec 3>&- 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# wait_for FILE TEXT: until FILE holds TEXT (30 s at most).
wait_for() {
  for _ in $(seq 300); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "demo/agent: gave up waiting for '$2' in $(basename "$1")" >&2
  return 1
}

dbus-daemon --config-file="$here/../sim/kestrum/private-bus.conf" --address="unix:path=$work/bus" \
  --nofork --print-address=1 >"$work/bus.out" 2>"$work/bus.err" &
pids+=($!)
wait_for "$work/bus.out" "unix:"
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/bus

mkfifo "$work/sim.in"
"${emulator[@]}" "$sim_bin" <"$work/sim.in" >"$work/sim.out" 2>"$work/sim.err" &
pids+=($!)
exec 3>"$work/sim.in"
wait_for "$work/sim.out" "ready "
sim() { echo "$*" >&3; }

# run_agent NAME ARGS...: starts the agent in the background as $agent_pid.
run_agent() {
  local name=$1; shift
  "${emulator[@]}" "$agent_bin" "$@" >"$work/$name.out" 2>"$work/$name.err" &
  agent_pid=$!
  pids+=("$agent_pid")
}

show_agent() {
  local name=$1 status=$2
  echo "--- agent standard output:"
  sed 's/^/    /' "$work/$name.out"
  echo "--- agent standard error:"
  sed 's/^/    /' "$work/$name.err"
  echo "--- agent exit status: $status"
}

echo "=== 1. registration: agent --capabilites DisplayYesNo 123456"
run_agent reg --capabilites DisplayYesNo 123456
wait_for "$work/sim.out" "recv RegisterAgent"
sim "call @agent @path RequestPinCode o:/org/kestrum/hci0/dev_00_11_22_33_44_66"
sim "call @agent @path RequestPasskey o:/org/kestrum/hci0/dev_00_11_22_33_44_66"
sim "call @agent @path RequestConfirmation o:/org/kestrum/hci0/dev_00_11_22_33_44_66 u:123456"
sim "call @agent @path Authorize o:/org/kestrum/hci0/dev_00_11_22_33_44_66 s:0000110b-0000-1000-8000-00805f9b34fb"
sim "call @agent @path Cancel"
wait_for "$work/sim.out" "reply 5 Cancel"
kill -INT "$agent_pid"
status=0; wait "$agent_pid" || status=$?
wait_for "$work/sim.out" "recv UnregisterAgent"
show_agent reg "$status"

echo
echo "=== 2. pairing: agent 0000 00:11:22:33:44:66"
run_agent pair 0000 00:11:22:33:44:66
wait_for "$work/sim.out" "recv CreatePairedDevice"
sim "call @agent @path RequestPinCode o:/org/kestrum/hci0/dev_00_11_22_33_44_66"
wait_for "$work/sim.out" "reply 6 RequestPinCode"
sim "call @agent @path Release"
wait_for "$work/sim.out" "reply 7 Release"
status=0; wait "$agent_pid" || status=$?
show_agent pair "$status"

echo
echo "=== the daemon (kestrum-sim) saw, in order (recv: calls it received;"
echo "    sent/reply/error: its calls to the agent and their answers):"
sed 's/^/    /' "$work/sim.out"
sim quit
