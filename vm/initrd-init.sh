#!/bin/busybox sh
# The tablet VM's initramfs /init (vm/image.sh packs it with a static i386
# busybox and the 9p modules). It mounts the userland (9p tag "root",
# read-only) under a tmpfs root: /usr shared, /etc copied so the guest can
# add to it, /var /tmp /run fresh; the kernel's modules (tag "kmod") on
# /usr/lib/modules; the source tree (tag "tree", read-only) at the host's
# path given as corvane.tree=; the exchange folder (tag "out") on /vm-out.
# Then it starts the guest's init from the tree: vm/guest/init.sh.
/bin/busybox mkdir -p /proc /sys /dev
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t sysfs sysfs /sys
/bin/busybox mount -t devtmpfs devtmpfs /dev
bb=/bin/busybox
t_init=$($bb cut -d' ' -f1 /proc/uptime)
fail() { echo "initrd: $*"; $bb poweroff -f; }
for m in $($bb cat /modules/order); do
  $bb insmod /modules/$m.ko || fail "insmod $m"
done
tree=
for w in $($bb cat /proc/cmdline); do
  case $w in corvane.tree=*) tree=${w#corvane.tree=} ;; esac
done
[ -n "$tree" ] || fail "no corvane.tree= on the kernel command line"
o9p=trans=virtio,version=9p2000.L,msize=512000
$bb mount -t 9p -o ro,$o9p,cache=loose root /mnt || fail "mount root"
$bb mount -t tmpfs -o mode=755 root /newroot
cd /newroot
for e in /mnt/*; do
  n=${e#/mnt/}
  if [ -L "$e" ]; then $bb ln -s "$($bb readlink "$e")" "$n"
  elif [ -d "$e" ]; then $bb mkdir "$n"
  fi
done
$bb mount -o bind,ro /mnt/usr usr
$bb mount -o remount,bind,ro usr
[ -d /mnt/opt ] && $bb mount -o bind,ro /mnt/opt opt
$bb cp -a /mnt/etc/. etc/
$bb mkdir -p var/tmp var/lib var/log var/cache run/lock tmp vm-out
$bb chmod 1777 tmp var/tmp
$bb ln -sfn /run var/run
$bb mount -t 9p -o ro,$o9p,cache=loose kmod usr/lib/modules || fail "mount kmod"
$bb mkdir -p ".$tree"
$bb mount -t 9p -o ro,$o9p,cache=loose tree ".$tree" || fail "mount tree"
$bb mount -t 9p -o $o9p,cache=none out vm-out || fail "mount out"
echo "kernel $t_init, root $($bb cut -d' ' -f1 /proc/uptime)" > run/boot-times
$bb mount --move /dev dev
$bb mount --move /proc proc
$bb mount --move /sys sys
exec $bb switch_root /newroot /bin/sh "$tree/vm/guest/init.sh"
