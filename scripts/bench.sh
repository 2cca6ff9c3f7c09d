#!/usr/bin/env bash
# Runs the benchmarks of a build and prints their one table. ORVANE_BENCH_SECONDS sets how long
# the idle processor use is measured (default 30). strace (installed by scripts/setup.sh) counts
# a drawing's system calls; without it the file-service calls are counted instead.
set -euo pipefail
build=${1:-build}
if ! command -v strace >/dev/null 2>&1; then
  echo "strace not found (scripts/setup.sh installs it): counting file-service calls instead" >&2
fi
exec "$build/bench/orvane_bench"
