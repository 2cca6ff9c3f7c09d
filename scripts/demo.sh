#!/usr/bin/env bash
# Writes a sample BBS into a directory, makes it busy with the node simulator, serves it with
# orvane-web (when it is built) and runs the viewer on it from that directory. The simulator and
# the server stop when the viewer ends; the viewer's exit code is the script's.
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

# Redrawn every 2 s, so that the first screen is seen to change.
"$build/orvane-sample-bbs" "$dir" --today --refresh 2
dir=$(cd "$dir" && pwd)

# In the background, quiet (its report goes to a log); it also stops by itself should this
# shell be killed outright.
"$build/orvane-node-simulator" "$dir" --parent $$ </dev/null >/dev/null \
  2>"$dir/node-simulator.log" &
simulator=$!
server=""
log=""
page=""
stop_helpers() {
  local pid
  for pid in "$simulator" $server; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  # The server's log is kept only when it did not start: the message says where it is.
  if [[ -n "$log" && -n "$page" ]]; then rm -f "$log"; fi
}
trap stop_helpers EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

cd "$dir"
if [[ -x "$build/orvane-web" ]]; then
  # A free loopback port; the address is the one the server says it listens on. Its log is
  # kept out of the board's directory, whose every change the server watches.
  log=$(mktemp "${TMPDIR:-/tmp}/orvane-web.XXXXXX")
  "$build/orvane-web" --listen 127.0.0.1:0 </dev/null >/dev/null 2>"$log" &
  server=$!
  for _ in $(seq 100); do
    page=$(sed -n 's/^orvane-web: listening on \(http:[^ ]*\)$/\1/p' "$log")
    [[ -n "$page" ]] && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.05
  done
  if [[ -n "$page" ]]; then
    echo "The board on the web, live while the viewer runs: $page"
    # Time to read the address before the viewer takes the screen (Enter goes on at once).
    if [[ -t 0 && -t 1 ]]; then
      read -r -t 4 -p "The viewer starts in 4 s (Enter: now)." _ || true
    fi
  else
    echo "orvane-web did not start (see $log)" >&2
  fi
fi

status=0
"$build/orvane" "$@" || status=$?
[[ -z "$page" ]] || echo "The web page was $page (stopped with the demo)."
echo "The demo board is in $dir: run the viewer on it again with cd $dir && $build/orvane"
exit "$status"
