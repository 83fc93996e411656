#!/bin/sh
# The tablet VM's init (PID 1; no service manager): mounts what programs
# expect, loads the drivers of the tablet's devices, starts the system bus,
# then runs the job the host left in /vm-out/run.sh (its exit status goes to
# /vm-out/status), or a shell on the console (corvane.shell=1), and powers off.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/root LANG=C.UTF-8 TERM=${TERM:-linux}
tree=$(sed -n 's/.*corvane\.tree=\([^ ]*\).*/\1/p' /proc/cmdline)
note() { echo "corvane-vm: $*"; }

mkdir -p /dev/pts /dev/shm
mount -t devpts -o gid=5,mode=620,ptmxmode=666 devpts /dev/pts
mount -t tmpfs -o mode=1777 shm /dev/shm
hostname corvane
busybox ip link set lo up

# The tablet's devices. No udev here: the drivers are loaded by name.
#   uinput     /dev/uinput (fake_touchscreen)
#   xhci_pci   the emulated USB controller; ftdi_sio the five USB serial
#              adapters, ttyUSB0..ttyUSB4 in port order (the modem's NMEA
#              port is ttyUSB3, its AT port ttyUSB4)
#   video      the ACPI video driver: /sys/class/backlight/acpi_video0 on
#              the SSDT vm/backlight.asl
up() { cut -d' ' -f1 /proc/uptime; }
t_drivers=$(up)
for m in uinput xhci_pci ftdi_sio video; do
  modprobe "$m" || note "cannot load $m"
done
# The control line to the host (vm/run.sh): raw, no echo.
stty -F /dev/ttyS1 raw -echo 2>/dev/null

# The system bus: Debian's stock policy (default deny) plus the policy our
# device/ ships, which vm/run.sh leaves in /vm-out/bus-policy.conf.
# The tablet's users that the policy names: the Bluetooth daemon's (Android's
# AID_BLUETOOTH).
grep -q '^bluetooth:' /etc/passwd || {
  echo 'bluetooth:x:1002:1002:Bluetooth daemon:/nonexistent:/usr/sbin/nologin' >> /etc/passwd
  echo 'bluetooth:x:1002:' >> /etc/group
}
if [ -f /vm-out/bus-policy.conf ]; then
  cp /vm-out/bus-policy.conf /etc/dbus-1/system.d/corvane-agent-bus.conf
fi
t_bus=$(up)
mkdir -p /run/dbus
dbus-uuidgen --ensure=/etc/machine-id
dbus-daemon --system --fork || note "the system bus did not start"

# The USB adapters enumerate in the background: wait for the last one.
t_adapters=$(up)
i=0
while [ ! -e /dev/ttyUSB4 ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
[ -e /dev/ttyUSB4 ] || note "no /dev/ttyUSB4"

export CORVANE_VM=1 CORVANE_VM_CONTROL=/dev/ttyS1 CORVANE_VM_OUT=/vm-out
note "ready after $(up) s ($(cat /run/boot-times), init $t_drivers, bus $t_bus, adapters $t_adapters)"
if grep -q 'corvane.shell=1' /proc/cmdline; then
  cd "$tree" 2>/dev/null || cd /
  setsid -c /bin/bash -i </dev/ttyS0 >/dev/ttyS0 2>&1
  echo $? > /vm-out/status
elif [ -f /vm-out/run.sh ]; then
  /bin/sh /vm-out/run.sh
  echo $? > /vm-out/status
fi
sync
busybox poweroff -f
