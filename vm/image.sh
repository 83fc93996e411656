#!/usr/bin/env bash
# Makes (once) what the tablet VM boots, in a cache folder outside the
# source tree, and prints that folder:
#   kernel/    Debian's 32-bit kernel package unpacked (boot/vmlinuz-*,
#              lib/modules/* with depmod run), keyed by the package's version
#   userland/  an i386 Debian bookworm minbase made by mmdebstrap with
#              vm/userland.packages, keyed by a hash of that list and this script
#   initrd.img busybox and the 9p modules; its /init mounts the root
#              (vm/initrd-init.sh), keyed like the two above
# The cache: $CORVANE_VM_CACHE, else /var/cache/corvane-vm as root, else
# ~/.cache/corvane-vm. Needs root (or sudo) for mmdebstrap.
# Usage: vm/image.sh            prints the cache folder of the current image
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -n "${CORVANE_VM_CACHE:-}" ]; then cache=$CORVANE_VM_CACHE
elif [ "$(id -u)" -eq 0 ]; then cache=/var/cache/corvane-vm
else cache=${XDG_CACHE_HOME:-$HOME/.cache}/corvane-vm
fi
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
mkdir -p "$cache"
say() { echo "vm/image: $*" >&2; }

# --- kernel: the package linux-image-686:i386 depends on
kpkg=$(apt-cache depends linux-image-686:i386 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[^ ]*\)$/\1/p' | head -1)
[ -n "$kpkg" ] || { say "no linux-image-686:i386 in the package lists (dpkg --add-architecture i386; apt-get update)"; exit 1; }
kpkg=${kpkg%:i386}
kver=$(apt-cache policy "$kpkg:i386" | sed -n 's/^ *Candidate: //p')
kdir=$cache/kernel-$kpkg-$kver
if [ ! -e "$kdir/.complete" ]; then
  say "fetching $kpkg $kver"
  rm -rf "$kdir" "$kdir.tmp"; mkdir -p "$kdir.tmp/deb"
  chmod 777 "$kdir.tmp/deb"   # apt fetches as its own user where it can
  (cd "$kdir.tmp/deb" && apt-get download -qq "$kpkg:i386")
  dpkg-deb -x "$kdir.tmp"/deb/*.deb "$kdir.tmp/root"
  rm -rf "$kdir.tmp/deb"
  release=$(ls "$kdir.tmp/root/lib/modules")
  depmod -b "$kdir.tmp/root" "$release"
  echo "$release" > "$kdir.tmp/release"
  touch "$kdir.tmp/.complete"
  mv "$kdir.tmp" "$kdir"
fi
release=$(cat "$kdir/release")

# --- userland
packages=$(sed 's/#.*//' "$here/userland.packages" | tr -s ' \n' '\n' | sed '/^$/d' | sort | paste -sd, -)
ukey=$( (echo "$packages"; cat "$here/image.sh") | sha256sum | cut -c1-16)
udir=$cache/userland-$ukey
if [ ! -e "$udir/.complete" ]; then
  say "building the i386 userland ($packages)"
  "${sudo_cmd[@]}" rm -rf "$udir" "$udir.tmp"
  sources=/etc/apt/sources.list.d/debian.sources
  [ -r "$sources" ] || sources=http://deb.debian.org/debian
  # Documentation is left out; the JDK's install script still wants the
  # man1 folder. The folders the guest mounts over must exist.
  "${sudo_cmd[@]}" mmdebstrap --quiet --arch=i386 --variant=minbase \
    --include="$packages" \
    --dpkgopt='path-exclude=/usr/share/man/*' --dpkgopt='path-exclude=/usr/share/doc/*' \
    --dpkgopt='path-exclude=/usr/share/locale/*' --dpkgopt='path-exclude=/usr/share/info/*' \
    --essential-hook='mkdir -p "$1/usr/share/man/man1"' \
    --customize-hook='mkdir -p "$1/usr/lib/modules" "$1/etc/dbus-1/system.d"; rm -rf "$1/var/cache/apt"/*.bin "$1/var/lib/apt/lists"/*' \
    bookworm "$udir.tmp" "$sources"
  "${sudo_cmd[@]}" touch "$udir.tmp/.complete"
  "${sudo_cmd[@]}" mv "$udir.tmp" "$udir"
fi

# --- initramfs: busybox, the 9p modules, our /init
ikey=$( (echo "$ukey $kpkg $kver"; cat "$here/initrd-init.sh" "$here/image.sh") | sha256sum | cut -c1-16)
initrd=$cache/initrd-$ikey.img
if [ ! -e "$initrd" ]; then
  say "making the initramfs"
  t=$(mktemp -d); trap 'rm -rf "$t"' EXIT
  mkdir -p "$t"/{bin,dev,proc,sys,mnt,newroot,modules}
  cp "$udir/usr/bin/busybox" "$t/bin/busybox"   # the guest's static i386 one
  for m in virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci netfs fscache 9pnet 9pnet_virtio 9p; do
    f=$(find "$kdir/root/lib/modules/$release" -name "$m.ko*" | head -1)
    [ -n "$f" ] || { say "module $m not in the kernel package"; exit 1; }
    case $f in
      *.xz) xz -dc "$f" > "$t/modules/$m.ko" ;;
      *) cp "$f" "$t/modules/$m.ko" ;;
    esac
    echo "$m" >> "$t/modules/order"
  done
  install -m 755 "$here/initrd-init.sh" "$t/init"
  (cd "$t" && find . | cpio -o -H newc --quiet | gzip -1) > "$initrd.tmp"
  mv "$initrd.tmp" "$initrd"
fi
ln -sfn "$(basename "$kdir")" "$cache/kernel"
ln -sfn "$(basename "$udir")" "$cache/userland"
ln -sfn "$(basename "$initrd")" "$cache/initrd.img"
echo "$cache"
