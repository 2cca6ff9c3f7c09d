#!/usr/bin/env bash
# Runs every fuzz target for a fixed time each, under ASan + UBSan; fails on any finding.
set -euo pipefail
build=$1 seconds=${2:-60}
status=0
for target in "$build"/fuzz/fuzz_*; do
  [ -f "$target" ] && [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  echo "== $name ($seconds s)"
  if ! "$target" -max_total_time="$seconds" -print_final_stats=0 "$corpus" \
        >"$build/$name.log" 2>&1; then
    echo "FINDING in $name: see $build/$name.log"; tail -n 30 "$build/$name.log"; status=1
  fi
done
exit $status
