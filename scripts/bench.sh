#!/usr/bin/env bash
# Runs the benchmarks of a build and prints their one table. ORVANE_BENCH_SECONDS sets how long
# the idle processor use is measured (default 30). strace, which counts a drawing's system
# calls, is installed when missing; without it the file-service calls are counted instead.
set -euo pipefail
build=${1:-build}
if ! command -v strace >/dev/null 2>&1; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo -n"
  export DEBIAN_FRONTEND=noninteractive
  { $sudo apt-get install -y -qq --no-install-recommends strace ||
    { $sudo apt-get update -qq && $sudo apt-get install -y -qq --no-install-recommends strace; }
  } >/dev/null 2>&1 || echo "strace could not be installed: counting file-service calls instead" >&2
fi
exec "$build/bench/orvane_bench"
