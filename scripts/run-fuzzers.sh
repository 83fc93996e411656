#!/usr/bin/env bash
# Runs every libFuzzer target found under BUILD_DIR/fuzz for SECONDS each,
# seeded with its corpus folder (fuzz/<area>/corpus). Fails on any finding,
# and when it finds no fuzz target to run: a run that fuzzed nothing has
# shown nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/asan}
seconds=${2:-60}

shopt -s nullglob
targets=("$build"/fuzz/*/fuzz_*)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no fuzz targets built in $build (the asan preset builds them)" >&2
  exit 1
fi
ran=0
for t in "${targets[@]}"; do
  [ -x "$t" ] || continue
  ran=$((ran + 1))
  area=$(basename "$(dirname "$t")")
  name=$(basename "$t")
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  seeds=()
  [ -d "fuzz/$area/corpus" ] && seeds+=("fuzz/$area/corpus")
  [ -d "fuzz/$area/corpus_$name" ] && seeds+=("fuzz/$area/corpus_$name")
  echo "fuzz: $name for ${seconds}s"
  "$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$work/" "$work" "${seeds[@]}" 2>"$work/log" || {
    tail -n 60 "$work/log"
    echo "fuzz: $name FAILED"
    exit 1
  }
  grep -E '^stat::number_of_executed_units' "$work/log" || true
  rm -rf "$work"
  trap - EXIT
done
if [ "$ran" -eq 0 ]; then
  echo "fuzz: no fuzz targets built in $build (the asan preset builds them)" >&2
  exit 1
fi
