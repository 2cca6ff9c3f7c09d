#!/usr/bin/env bash
# Runs the benchmarks of a build and prints their tables: every bench program in turn, the
# terminal measurements last. ORVANE_BENCH_SECONDS sets how long the idle CPU is measured
# (default 30).
set -euo pipefail
build=${1:-build}
for program in "$build"/bench/*_bench; do
  [ "$(basename "$program")" = terminal_bench ] && continue
  echo "== $(basename "$program")"
  "$program"
  echo
done
echo "== terminal_bench"
"$build/bench/terminal_bench"
