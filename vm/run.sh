#!/usr/bin/env bash
# Boots the tablet VM: a 32-bit x86 guest (qemu-system-i386) on Debian's
# 32-bit kernel and the cached i386 userland (vm/image.sh), with the source
# tree shared read-only at its own path, so the 32-bit build's programs run
# in the guest by the same names as on the host. docs/vm.md tells more.
#
#   vm/run.sh [options] [--] COMMAND [ARG...]   run COMMAND in the guest, then power off;
#                                               exits with COMMAND's status
#   vm/run.sh --shell                           a shell on the guest's console
# Options:
#   --modem "ARGS"     start the modem simulator (the build's sim/modem/modem_sim ARGS)
#                      on the USB serial adapters ttyUSB3 (NMEA) and ttyUSB4 (AT);
#                      its AT record goes to OUT/at.log
#   --build DIR        the build whose modem simulator runs (default build/i386)
#   --out DIR          the exchange folder (the guest's /vm-out; default a temporary one,
#                      removed at the end): console.log, backlight.log (the levels the
#                      firmware's _BCM was given), monitor.log, at.log, status
#   --bus-policy FILE  the bus policy added to the stock one (default device/corvane-agent-bus.conf)
#   --timeout S        power the guest off after S seconds (default 600)
# Environment: CORVANE_VM_ACCEL=kvm to use KVM (default tcg), CORVANE_VM_CACHE (vm/image.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tree=$(cd "$here/.." && pwd)
shell=0 modem="" build="$tree/build/i386" out="" policy="$tree/device/corvane-agent-bus.conf" timeout=600
while [ $# -gt 0 ]; do
  case $1 in
    --shell) shell=1 ;;
    --modem) modem=$2; shift ;;
    --build) build=$(cd "$2" && pwd); shift ;;
    --out) out=$2; shift ;;
    --bus-policy) policy=$2; shift ;;
    --timeout) timeout=$2; shift ;;
    --) shift; break ;;
    -*) echo "vm/run.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
  shift
done
[ $shell -eq 1 ] || [ $# -gt 0 ] || { echo "usage: vm/run.sh [options] COMMAND... | --shell" >&2; exit 2; }

cache=$("$here/image.sh")
keep_out=1
if [ -z "$out" ]; then out=$(mktemp -d /tmp/corvane-vm.XXXXXX); keep_out=0; fi
mkdir -p "$out"; out=$(cd "$out" && pwd)
rm -f "$out"/{status,run.sh,bus-policy.conf,console.log,backlight.log,monitor.log,at.log,modem.log}
pids=()
cleanup() {
  local s=$?
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  exec 7>&- 8>&- 9>&- 2>/dev/null || true
  rm -f "$out"/{ctl,mon,modem}.{in,out} "$out/modem.in"
  [ $keep_out -eq 1 ] || rm -rf "$out"
  exit $s
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ $# -gt 0 ]; then
  { echo "cd $(printf '%q' "$PWD") || exit 125"; printf 'exec'; printf ' %q' "$@"; echo; } > "$out/run.sh"
fi
[ ! -f "$policy" ] || cp "$policy" "$out/bus-policy.conf"
iasl -p "$out/backlight" "$here/backlight.asl" >/dev/null

# The control line: the guest asks on its ttyS1 for the modem's adapters to be
# pulled out or put back; we do it through qemu's monitor and answer "ok".
for f in ctl mon; do mkfifo "$out/$f.in" "$out/$f.out"; done
exec 8<>"$out/mon.in"
cat "$out/mon.out" > "$out/monitor.log" & pids+=($!)

# The USB serial adapters: five on the xHCI controller's USB 2 ports 1-5, so
# the guest names them ttyUSB0..ttyUSB4; the modem's two are usb3 and usb4.
declare -A adapter
chardevs=()
for i in 0 1 2 3 4; do
  adapter[usb$i]="usb-serial,id=usb$i,bus=xhci.0,port=$((i + 1)),chardev=serial$i,always-plugged=on"
done
for i in 0 1 2; do chardevs+=(-chardev "null,id=serial$i"); done
if [ -n "$modem" ]; then
  emu=$("$tree/demo/emulator-of.sh" "$build")
  mkfifo "$out/modem.in"
  exec 9<>"$out/modem.in"
  # shellcheck disable=SC2086
  $emu "$build/sim/modem/modem_sim" $modem --at-log "$out/at.log" <&9 > "$out/modem.log" 2>&1 & pids+=($!)
  for _ in $(seq 100); do grep -q '^ready' "$out/modem.log" 2>/dev/null && break; sleep 0.05; done
  grep -q '^ready' "$out/modem.log" || { echo "vm/run.sh: the modem simulator did not start:" >&2; cat "$out/modem.log" >&2; exit 1; }
  data=$(sed -n 's/^data //p' "$out/modem.log"); at=$(sed -n 's/^at //p' "$out/modem.log")
  chardevs+=(-chardev "serial,id=serial3,path=$data" -chardev "serial,id=serial4,path=$at")
else
  chardevs+=(-chardev null,id=serial3 -chardev null,id=serial4)
fi

control() {
  local line
  exec 7<>"$out/ctl.in"
  while IFS= read -r line; do
    line=${line%$'\r'}
    case $line in
      unplug-modem) printf 'device_del usb3\ndevice_del usb4\n' >&8; echo "$(date +%s.%N) unplug" >> "$out/control.log" ;;
      plug\ usb[34]) printf 'device_add %s\n' "${adapter[${line#plug }]}" >&8 ;;
      modem\ *) printf '%s\n' "${line#modem }" >&9 ;;
      *) echo "unknown $line" >&7; continue ;;
    esac
    echo ok >&7
  done < "$out/ctl.out"
}
control & pids+=($!)

accel=${CORVANE_VM_ACCEL:-tcg}
append="console=ttyS0 loglevel=3 cryptomgr.notests noisapnp acpi_backlight=video panic=-1 corvane.tree=$tree"
[ $shell -eq 0 ] || append+=" corvane.shell=1"
fs() { echo "-fsdev local,id=$1,path=$2,security_model=none$3 -device virtio-9p-pci,fsdev=$1,mount_tag=$1"; }
if [ $shell -eq 1 ]; then con=(-chardev stdio,id=con,signal=off,logfile="$out/console.log")
else con=(-chardev file,id=con,path="$out/console.log"); fi
kernel=$(ls "$cache"/kernel/root/boot/vmlinuz-*)
# shellcheck disable=SC2046
qemu=(qemu-system-i386 -machine pc,accel="$accel" -m 1024 -smp 2 -nodefaults -display none -no-reboot
  -nic none -vga std
  -kernel "$kernel" -initrd "$cache/initrd.img" -append "$append"
  "${con[@]}" -serial chardev:con
  -chardev pipe,id=ctl,path="$out/ctl" -serial chardev:ctl
  -chardev pipe,id=mon,path="$out/mon" -mon chardev=mon,mode=readline
  -chardev file,id=dbg,path="$out/backlight.log" -device isa-debugcon,iobase=0xe9,chardev=dbg
  -acpitable file="$out/backlight.aml"
  $(fs root "$cache/userland" ,readonly=on) $(fs kmod "$cache/kernel/root/lib/modules" ,readonly=on)
  $(fs tree "$tree" ,readonly=on) $(fs out "$out" "")
  -device qemu-xhci,id=xhci,p2=5,p3=1 "${chardevs[@]}")
for i in 0 1 2 3 4; do qemu+=(-device "${adapter[usb$i]}"); done

if [ $shell -eq 1 ]; then
  timeout "$timeout" "${qemu[@]}"
else
  touch "$out/console.log"
  tail -n +1 -f "$out/console.log" & tailpid=$!; pids+=("$tailpid")
  # In the background, so that an interrupt reaches the trap at once; the
  # cleanup then ends qemu and the tail, which it owns through pids.
  timeout "$timeout" "${qemu[@]}" </dev/null & pids+=("$!")
  wait "$!" || true
  sleep 0.2; kill "$tailpid" 2>/dev/null || true
fi
[ -f "$out/status" ] || { echo "vm/run.sh: the guest ended without a status (see the console above)" >&2; exit 1; }
exit "$(cat "$out/status")"
