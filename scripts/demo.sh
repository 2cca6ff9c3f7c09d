#!/usr/bin/env bash
# Writes a sample BBS into a folder and runs the viewer on it.
set -euo pipefail
build=$1 dir=$2
rm -rf "$dir"
"$build/orvane-sample-bbs" "$dir"
cd "$dir"
exec "$OLDPWD/$build/orvane"
