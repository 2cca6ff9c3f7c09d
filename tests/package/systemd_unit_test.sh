#!/usr/bin/env bash
# Holds orvane-web.service to what it promises: systemd reads every line of it, its own
# security review scores it 2.0 or lower ("OK"), and every variable its command line takes is
# set in the environment file the package installs beside it.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
unit=$here/packaging/orvane-web.service
defaults=$here/packaging/orvane-web.default
if ! command -v systemd-analyze >/dev/null; then
  echo "SKIPPED: systemd-analyze is not installed (Debian's systemd package has it)"
  exit 77
fi
fail() { echo "FAILED: $*"; exit 1; }

report=$(systemd-analyze security --offline=true --threshold=20 "$unit" 2>&1) \
  || { echo "$report"; fail "systemd-analyze security: exposure over 2.0 or a unit it could not read"; }
# A key systemd does not know, or a value it cannot parse, is ignored with a warning: the unit
# would then be less closed than it reads.
if grep -E 'orvane-web\.service:[0-9]+: ' <<<"$report"; then
  fail "systemd ignores lines of the unit"
fi
score=$(sed -n 's/.*Overall exposure level for orvane-web.service: \([0-9.]*\) .*/\1/p' <<<"$report")
[ -n "$score" ] || { echo "$report"; fail "no overall exposure level in the review"; }
awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }' || fail "exposure $score is over 2.0"
echo "orvane-web.service: exposure $score"
grep '^✗' <<<"$report" || true

for variable in $(grep -E '^Exec' "$unit" | grep -oE '\$\{?[A-Z_][A-Z0-9_]*' | tr -d '${' | sort -u); do
  [ "$variable" = MAINPID ] && continue
  grep -qE "^$variable=" "$defaults" || fail "$variable of the unit is not set in orvane-web.default"
done
grep -qx 'EnvironmentFile=/etc/default/orvane-web' "$unit" || fail "the unit reads another file"
