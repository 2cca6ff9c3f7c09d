#!/usr/bin/env bash
# Runs the benchmarks of a build and prints their table.
# ORVANE_BENCH_SECONDS sets how long the idle CPU is measured (default 30).
set -euo pipefail
build=${1:-build}
exec "$build/bench/terminal_bench"
