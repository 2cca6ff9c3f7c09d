#!/usr/bin/env bash
# Writes a sample BBS into a directory, makes it busy with the node simulator, and runs the
# viewer on it from that directory. The simulator stops when the viewer ends; the viewer's exit
# code is the script's.
#
#   scripts/demo.sh BUILD DIR [viewer options, e.g. /NODE]
set -euo pipefail
if [[ $# -lt 2 ]]; then
  echo "usage: $0 BUILD DIR [/MAIN | /CALL | /NODE]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
dir=$2
shift 2

"$build/orvane-sample-bbs" "$dir" --today
dir=$(cd "$dir" && pwd)

# In the background, quiet (its report goes to a log); it also stops by itself should this
# shell be killed outright.
"$build/orvane-node-simulator" "$dir" --parent $$ </dev/null >/dev/null \
  2>"$dir/node-simulator.log" &
simulator=$!
stop_simulator() {
  kill -TERM "$simulator" 2>/dev/null || true
  wait "$simulator" 2>/dev/null || true
}
trap stop_simulator EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

cd "$dir"
status=0
"$build/orvane" "$@" || status=$?
exit "$status"
