#!/usr/bin/env bash
# Checks the device-tree glue (device/) against the deliverables and the
# build's device image:
# - every fixed device path named in the deliverables' sources (and the
#   headers beside them) has a ueventd rule, or the platform's own rule is
#   named in the table below;
# - every program in the image's system/bin has an init entry that starts it
#   the way the table below says, or the table's reason for having none; every
#   init entry runs a program of the image under a user of its own;
# - PRODUCT_PACKAGES lists exactly the modules of the image, and
#   PRODUCT_COPY_FILES copies every .rc file of device/.
# Usage: check-device.sh BUILD_DIR DEVICE_DIR SOURCE_LIST
set -euo pipefail
build=$1
device=$2
source_list=$3

# Fixed paths that the platform's own ueventd.rc already opens as needed.
declare -A platform_rule=(
  [/dev/ptmx]="the platform's ueventd.rc gives it to every process (0666)"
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
declare -A ruled=()
while read -r -a f; do
  if [[ ${f[0]} == /dev/* && ${#f[@]} -eq 4 ]] && mode_ok "${f[1]}"; then
    ruled[${f[0]}]=1
  elif [[ ${f[0]} == /sys/* && ${#f[@]} -eq 5 ]] && mode_ok "${f[2]}"; then
    ruled[${f[0]}/${f[1]}]=1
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
  if [ -n "${ruled[$p]:-}" ]; then
    echo "ok: $p has a ueventd rule"
  elif [ -n "${platform_rule[$p]:-}" ]; then
    echo "ok: $p: ${platform_rule[$p]}"
  else
    bad "$p is opened by a deliverable but has no rule in ${ueventd[*]}"
  fi
done

# --- init entries ---------------------------------------------------------
# One line per service: name program user disabled oneshot.
init_rc=("$device"/init.*.rc)
[ -f "${init_rc[0]}" ] || bad "no init.<board>.rc in $device"
entries=$(rc_lines "${init_rc[@]}" | awk '
  function flush() { if (name != "") print name, path, (user == "" ? "-" : user), disabled, oneshot; name = "" }
  $1 == "service" { flush(); name = $2; path = $3; user = ""; disabled = 0; oneshot = 0; next }
  $1 == "on" || $1 == "import" { flush(); next }
  name != "" && $1 == "user" { user = $2 }
  name != "" && $1 == "disabled" { disabled = 1 }
  name != "" && $1 == "oneshot" { oneshot = 1 }
  END { flush() }')

declare -A entry_of=()
while read -r name path user disabled oneshot; do
  [ -n "$name" ] || continue
  prog=${path#/system/bin/}
  entry_of[$prog]="$disabled $oneshot"
  [ -f "$root/system/bin/$prog" ] && [ "$path" = "/system/bin/$prog" ] ||
    bad "init service $name runs $path, which is not a program of the image"
  case $user in
    -) bad "init service $name names no user: init would run it as root" ;;
    root) bad "init service $name runs as root" ;;
  esac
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
for rc in "$device"/*.rc; do
  name=$(basename "$rc")
  if grep -qx "$name" <<< "$copied"; then
    echo "ok: $name is copied into the image"
  else
    bad "$name is not in PRODUCT_COPY_FILES"
  fi
done
for name in $copied; do
  [ -f "$device/$name" ] || bad "PRODUCT_COPY_FILES copies $name, which is not in $device"
done

exit $fail
