#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Idempotent: installs only what is missing. Needs root (or sudo).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev clang-format clang-tidy
  g++-multilib qemu-user
  libgtest-dev googletest libbenchmark-dev
  libdbus-1-dev dbus-daemon dbus-system-bus-common
  openjdk-17-jdk-headless
  strace util-linux procps
  android-liblog-dev android-libutils-dev
  android-platform-frameworks-native-headers android-libnativehelper-dev
  soong blueprint-tools   # androidmk and bpfmt, for the Android build file checks
  gpsbabel libxml2-utils librsvg2-bin   # read back and draw the GPS track and satellite picture
  # The tablet VM (vm/): the emulator, the userland's builder, the SSDT's
  # compiler, the kernel's module index and the initramfs's packer.
  qemu-system-x86 mmdebstrap arch-test acpica-tools kmod cpio
)
# The 32-bit VM loads the 32-bit terminal library (under qemu-i386). It must
# be the same release as the 64-bit JDK, so installing it updates that too.
i386_packages=(libdbus-1-dev:i386 openjdk-17-jre-headless:i386)

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

missing=()
for p in "${packages[@]}" "${i386_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

echo "setup: installing ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
