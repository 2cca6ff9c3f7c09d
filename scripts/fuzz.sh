#!/usr/bin/env bash
# Runs every fuzz target for a fixed time each, under ASan + UBSan; fails on any finding, and
# ends with each target's executions (a target that ran only a few has proved little).
set -euo pipefail
build=$1 seconds=${2:-60}
# A target's own libFuzzer options, one a line, in fuzz/<target>.options.
options_dir=$(cd "$(dirname "$0")/../fuzz" && pwd)
status=0
summary=()
for target in "$build"/fuzz/fuzz_*; do
  [ -f "$target" ] && [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="$build/corpus/$name"
  log="$build/$name.log"
  mkdir -p "$corpus"
  echo "== $name ($seconds s)"
  result=ok
  options=()
  [ -f "$options_dir/$name.options" ] && mapfile -t options <"$options_dir/$name.options"
  if ! "$target" -max_total_time="$seconds" -print_final_stats=1 "${options[@]}" "$corpus" \
    >"$log" 2>&1; then
    echo "FINDING in $name: see $log"; tail -n 30 "$log"; status=1; result=FINDING
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  summary+=("$(printf '%-24s %-8s %12s executions' "$name" "$result" "${runs:-?}")")
done
echo "== summary ($seconds s each)"
printf '%s\n' "${summary[@]}"
exit $status
