#!/usr/bin/env bash
# Checks the device-tree glue (device/) against the deliverables and the
# build's device image:
# - every fixed device path named in the deliverables' sources (and the
#   headers beside them) has a ueventd rule, or the platform's own rule is
#   named in the table below;
#   sysfs rules name the device by its /sys/devices path (the only form
#   ueventd matches), reached from the /sys/class path the source opens
#   through the table below;
# - every program in the image's system/bin has an init entry that starts it
#   the way the table below says, or the table's reason for having none; every
#   init entry runs a program of the image as exactly the user and groups the
#   table of needs below names, each group with its reason, and no entry holds
#   the group of a device node it does not open;
# - PRODUCT_PACKAGES lists exactly the modules of the image, and
#   PRODUCT_COPY_FILES copies every .rc and .conf file of device/.
# Usage: check-device.sh BUILD_DIR DEVICE_DIR SOURCE_LIST
set -euo pipefail
build=$1
device=$2
source_list=$3

# Fixed paths that the platform's own ueventd.rc already opens as needed.
declare -A platform_rule=(
  [/dev/ptmx]="the platform's ueventd.rc gives it to every process (0666)"
)
# Where a /sys/class path the deliverables open leads on the tablet: ueventd
# matches sysfs rules against the kernel's /sys/devices path only.
declare -A sysfs_device=(
  [/sys/class/backlight/acpi_video0]=/sys/devices/pci0000:00/0000:00:02.0/backlight/acpi_video0
)
# What each program with an init entry needs: its user, its groups (each
# with the reason), and the device nodes it opens.
declare -A user_of=(
  [fake_touchscreen]=input
  [agent]=bluetooth
)
declare -A group_need=(
  [fake_touchscreen:input]="/dev/uinput, which ueventd gives to group input"
  [agent:bluetooth]="the system bus's socket /dev/socket/dbus (0660 bluetooth:bluetooth in the platform's init.rc)"
)
declare -A opens=(
  [fake_touchscreen]="/dev/uinput"
  [agent]=""
)
# How each program of the image is started: "boot", "demand" (disabled,
# oneshot), or the reason it has no init entry.
declare -A start_of=(
  [fake_touchscreen]=boot
  [agent]=demand
  [service]="run by hand: it does one command for a person at the shell and exits"
)

fail=0
bad() {
  echo "FAIL: $*"
  fail=1
}

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
cmake --install "$build" --prefix "$root" --component image >/dev/null

rc_lines() { sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$@"; }

# --- ueventd rules --------------------------------------------------------
ueventd=("$device"/ueventd.*.rc)
[ -f "${ueventd[0]}" ] || bad "no ueventd.<board>.rc in $device"
mode_ok() { [[ $1 =~ ^0?[0-7]{3}$ ]]; }
declare -A ruled=() node_group=()
while read -r -a f; do
  if [[ ${f[0]} == /dev/* && ${#f[@]} -eq 4 ]] && mode_ok "${f[1]}"; then
    ruled[${f[0]}]=1
    node_group[${f[0]}]=${f[3]}
  elif [[ ${f[0]} == /sys/devices/* && ${#f[@]} -eq 5 ]] && mode_ok "${f[2]}"; then
    ruled[${f[0]}/${f[1]}]=1
  elif [[ ${f[0]} == /sys/* && ${#f[@]} -eq 5 ]]; then
    bad "sysfs rule ${f[0]} ${f[1]}: ueventd matches only the /sys/devices path of a device"
  else
    bad "malformed ueventd rule: ${f[*]}"
  fi
done < <(rc_lines "${ueventd[@]}")

mapfile -t sources < "$source_list"
files=()
for s in "${sources[@]}"; do
  [ -n "$s" ] || continue
  files+=("$s")
  for h in "$(dirname "$s")"/*.h; do [ -f "$h" ] && files+=("$h"); done
done
[ ${#files[@]} -gt 0 ] || bad "no deliverable sources listed in $source_list"
mapfile -t paths < <(grep -ohE '"/(dev|sys)/[^"%]+"' "${files[@]}" | tr -d '"' | sort -u)
[ ${#paths[@]} -gt 0 ] || bad "no fixed device path found in the deliverables' sources"
for p in "${paths[@]}"; do
  if [[ $p == /sys/class/* ]]; then
    device_path=${sysfs_device[${p%/*}]:-}
    if [ -z "$device_path" ]; then
      bad "$p: no /sys/devices path for ${p%/*} in the check's table"
    elif [ -n "${ruled[$device_path/${p##*/}]:-}" ]; then
      echo "ok: $p has a ueventd rule as $device_path ${p##*/}"
    else
      bad "$p is opened by a deliverable but $device_path ${p##*/} has no rule in ${ueventd[*]}"
    fi
  elif [ -n "${ruled[$p]:-}" ]; then
    echo "ok: $p has a ueventd rule"
  elif [ -n "${platform_rule[$p]:-}" ]; then
    echo "ok: $p: ${platform_rule[$p]}"
  else
    bad "$p is opened by a deliverable but has no rule in ${ueventd[*]}"
  fi
done

# --- init entries ---------------------------------------------------------
# One line per service: name program user disabled oneshot groups (comma-separated).
init_rc=("$device"/init.*.rc)
[ -f "${init_rc[0]}" ] || bad "no init.<board>.rc in $device"
entries=$(rc_lines "${init_rc[@]}" | awk '
  function flush() { if (name != "") print name, path, (user == "" ? "-" : user), disabled, oneshot, (groups == "" ? "-" : groups); name = "" }
  $1 == "service" { flush(); name = $2; path = $3; user = ""; disabled = 0; oneshot = 0; groups = ""; next }
  $1 == "on" || $1 == "import" { flush(); next }
  name != "" && $1 == "user" { user = $2 }
  name != "" && $1 == "group" { for (i = 2; i <= NF; i++) groups = groups (groups == "" ? "" : ",") $i }
  name != "" && $1 == "disabled" { disabled = 1 }
  name != "" && $1 == "oneshot" { oneshot = 1 }
  END { flush() }')

declare -A entry_of=()
while read -r name path user disabled oneshot groups; do
  [ -n "$name" ] || continue
  prog=${path#/system/bin/}
  entry_of[$prog]="$disabled $oneshot"
  [ -f "$root/system/bin/$prog" ] && [ "$path" = "/system/bin/$prog" ] ||
    bad "init service $name runs $path, which is not a program of the image"
  case $user in
    -) bad "init service $name names no user: init would run it as root" ;;
    root) bad "init service $name runs as root" ;;
  esac
  # The least user and groups: exactly what the table of needs names.
  if [ -z "${user_of[$prog]:-}" ]; then
    bad "init service $name: $prog is not in the check's table of needs"
    continue
  fi
  [ "$user" = "${user_of[$prog]}" ] ||
    bad "init service $name runs as $user; what it opens needs only ${user_of[$prog]}"
  held=()
  [ "$groups" = "-" ] || IFS=, read -r -a held <<< "$groups"
  for g in "${held[@]}"; do
    if [ -n "${group_need[$prog:$g]:-}" ]; then
      echo "ok: $name has group $g for ${group_need[$prog:$g]}"
    else
      bad "init service $name has group $g, which nothing it opens needs"
    fi
    for node in "${!node_group[@]}"; do
      [ "${node_group[$node]}" = "$g" ] || continue
      [[ " ${opens[$prog]} " == *" $node "* ]] ||
        bad "init service $name has group $g, which gives it $node, a device it never opens"
    done
  done
  for key in "${!group_need[@]}"; do
    [ "${key%%:*}" = "$prog" ] || continue
    [[ ",$groups," == *",${key#*:},"* ]] ||
      bad "init service $name lacks group ${key#*:}, needed for ${group_need[$key]}"
  done
  for node in ${opens[$prog]}; do
    [[ ",$groups," == *",${node_group[$node]:-?},"* ]] ||
      bad "init service $name opens $node, whose group ${node_group[$node]:-(no rule)} it lacks"
  done
done <<< "$entries"

for bin in "$root"/system/bin/*; do
  prog=$(basename "$bin")
  how=${start_of[$prog]:-}
  entry=${entry_of[$prog]:-}
  case $how in
    "") bad "$prog is in the image but has no init entry and no reason in the table" ;;
    boot)
      if [ "$entry" = "0 0" ] || [ "$entry" = "0 1" ]; then
        echo "ok: $prog starts at boot"
      else
        bad "$prog should start at boot: its init entry is missing or disabled"
      fi ;;
    demand)
      if [ "$entry" = "1 1" ]; then
        echo "ok: $prog starts on demand (disabled, oneshot)"
      else
        bad "$prog should start on demand: its init entry is missing or not disabled and oneshot"
      fi ;;
    *)
      if [ -n "$entry" ]; then
        bad "$prog has an init entry, but the table says: $how"
      else
        echo "ok: $prog has no init entry: $how"
      fi ;;
  esac
done

# --- product makefile fragment --------------------------------------------
product=("$device"/*.mk)
[ -f "${product[0]}" ] || bad "no product makefile fragment in $device"
# Joins continued lines, then prints the words assigned to VARIABLE.
make_words() {
  sed -e ':a' -e '/\\$/{N;s/\\\n/ /;ba}' "${product[@]}" |
    awk -v v="$1" '$1 == v && ($2 == "+=" || $2 == ":=" || $2 == "=") { for (i = 3; i <= NF; i++) print $i }'
}
listed=$(make_words PRODUCT_PACKAGES | sort)
modules=$(cd "$root/system" && { ls lib/hw/*.so lib/*.so bin/*; } 2>/dev/null |
  sed -e 's|.*/||' -e 's|\.so$||' | sort)
if [ "$listed" = "$modules" ]; then
  echo "ok: PRODUCT_PACKAGES lists the image's modules:" $listed
else
  bad "PRODUCT_PACKAGES and the image's modules differ (< listed, > image):"
  diff <(echo "$listed") <(echo "$modules") || true
fi
copied=$(make_words PRODUCT_COPY_FILES | sed -e 's|:.*||' -e 's|.*/||' | sort)
for rc in "$device"/*.rc "$device"/*.conf; do
  name=$(basename "$rc")
  if grep -qx "$name" <<< "$copied"; then
    echo "ok: $name is copied into the image"
  else
    bad "$name is not in PRODUCT_COPY_FILES"
  fi
done
# Bus policies go where the system bus reads them (docs/porting.md).
for dest in $(make_words PRODUCT_COPY_FILES | grep '\.conf:' | sed 's|.*:||'); do
  if [[ $dest == system/etc/dbus-1/system.d/* ]]; then
    echo "ok: the bus policy goes to $dest"
  else
    bad "bus policy copied to $dest, not into system/etc/dbus-1/system.d/"
  fi
done
for name in $copied; do
  [ -f "$device/$name" ] || bad "PRODUCT_COPY_FILES copies $name, which is not in $device"
done

exit $fail
