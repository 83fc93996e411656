#!/usr/bin/env bash
# Every Android.mk of the device build has an Android.bp beside it that is
# exactly what the platform's converter androidmk makes of it, converted
# without error, and formatted as bpfmt formats it.
# Regenerate after changing an Android.mk:  androidmk X/Android.mk > X/Android.bp
set -euo pipefail
src=$(cd "$1" && pwd -P)

for tool in androidmk bpfmt; do
  command -v "$tool" >/dev/null || { echo "$tool not found (scripts/setup.sh installs it)"; exit 1; }
done

# The device build is the top-level Android.mk and what it includes; any
# other Android.mk would be a stray one.
mapfile -t makefiles < <(cd "$src" && find . -name build -prune -o -name Android.mk -print | sed 's|^\./||' | sort)
[ ${#makefiles[@]} -gt 0 ] || { echo "no Android.mk under $src"; exit 1; }

fail=0
for mk in "${makefiles[@]}"; do
  bp=$(dirname "$mk")/Android.bp
  converted=$(androidmk "$src/$mk" 2>&1) || { echo "androidmk failed on $mk:"; echo "$converted"; fail=1; continue; }
  if grep -q 'ANDROIDMK TRANSLATION ERROR' <<<"$converted"; then
    echo "androidmk cannot convert all of $mk:"; grep -A1 'TRANSLATION ERROR' <<<"$converted"; fail=1
  fi
  if [ ! -f "$src/$bp" ]; then
    echo "MISSING: $bp (androidmk $mk > $bp)"; fail=1; continue
  fi
  if ! diff -u --label "$bp" --label "androidmk $mk" "$src/$bp" <(printf '%s\n' "$converted"); then
    echo "OUT OF DATE: $bp (androidmk $mk > $bp)"; fail=1; continue
  fi
  formatting=$(bpfmt -d "$src/$bp")
  if [ -n "$formatting" ]; then
    echo "NOT bpfmt-CLEAN: $bp"; echo "$formatting"; fail=1; continue
  fi
  echo "ok: $bp"
done
exit $fail
