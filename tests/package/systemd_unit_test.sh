#!/usr/bin/env bash
# Holds orvane-web.service and the template orvane-web@.service to what they promise: systemd
# reads every line of them and finds each command, its own security review scores each 2.0 or
# lower ("OK"), every variable a command line takes is set in the settings file the package
# installs for it, and the template is closed as the single unit is.
# $1, when given, is the built orvane-web, for systemd to find in the units' command lines.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
packaging=$here/packaging
server=${1:+$(realpath "$1")}
if ! command -v systemd-analyze >/dev/null; then
  echo "SKIPPED: systemd-analyze is not installed (Debian's systemd package has it)"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

# A key systemd does not know, or a value it cannot parse, is ignored with a warning: the unit
# would then be less closed than it reads.
expect_every_line_read() {
  local file=$1 report=$2
  if grep -E "$(basename "$file")"':[0-9]+: ' <<<"$report"; then
    fail "systemd ignores lines of $(basename "$file")"
  fi
}

# unit file, the name systemd reviews it under, the settings file its variables come from.
check_unit() {
  local unit=$packaging/$1 name=$2 settings=$packaging/$3 report score
  report=$(systemd-analyze security --offline=true --threshold=20 "$unit" 2>&1) \
    || { echo "$report"; fail "systemd-analyze security: $1's exposure is over 2.0 or it could not be read"; }
  expect_every_line_read "$unit" "$report"
  score=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\) .*/\1/p' <<<"$report")
  [ -n "$score" ] || { echo "$report"; fail "no overall exposure level in the review of $1"; }
  awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }' || fail "$1: exposure $score is over 2.0"
  echo "$1: exposure $score"
  grep '^✗' <<<"$report" || true

  # verify loads the unit as the manager would, dependencies and commands included; the
  # server's path is the built one here, as the package's /usr/bin/orvane-web is not installed.
  mkdir -p "$scratch/$name"
  sed "s|/usr/bin/orvane-web|${server:-/bin/true}|" "$unit" >"$scratch/$name/$1"
  report=$(systemd-analyze verify --man=no "$scratch/$name/$name" 2>&1) \
    || { echo "$report"; fail "systemd-analyze verify $name"; }
  expect_every_line_read "$unit" "$report"
  [ -z "$report" ] || { echo "$report"; fail "systemd-analyze verify $name has more to say"; }

  for variable in $(grep -E '^Exec' "$unit" | grep -oE '\$\{?[A-Z_][A-Z0-9_]*' | tr -d '${' | sort -u); do
    [ "$variable" = MAINPID ] && continue
    grep -qE "^$variable=" "$settings" || fail "$variable of $1 is not set in $3"
  done
}

check_unit orvane-web.service orvane-web.service orvane-web.default
grep -qx 'EnvironmentFile=/etc/default/orvane-web' "$packaging/orvane-web.service" \
  || fail "orvane-web.service reads another file"

check_unit orvane-web@.service orvane-web@srv-bbs-main.service instance.conf
# The instance name is the board directory as systemd-escape --path spells it.
grep -qx 'WorkingDirectory=%f' "$packaging/orvane-web@.service" \
  || fail "orvane-web@.service's board is not its instance's directory (%f)"
# Each instance its own settings, without which it must not start: two instances left on the
# shared file's port would fight for it.
grep -qx 'EnvironmentFile=/etc/orvane-web/%i.conf' "$packaging/orvane-web@.service" \
  || fail "orvane-web@.service does not read its instance's own settings file, or may start without it"
diff <(grep -vE '^(#|Description=|WorkingDirectory=|EnvironmentFile=)' "$packaging/orvane-web.service") \
  <(grep -vE '^(#|Description=|WorkingDirectory=|EnvironmentFile=)' "$packaging/orvane-web@.service") \
  || fail "orvane-web@.service is closed otherwise than orvane-web.service"
