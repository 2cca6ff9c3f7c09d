#!/usr/bin/env bash
# Builds the Debian packages from the build directory $1, checks their control fields and
# contents, holds each to lintian (no error, no warning, the hardening flags in every binary),
# unpacks them into a scratch root and runs what they installed there.
set -euo pipefail
build=$(cd "$1" && pwd)
for tool in cpack dpkg-deb dpkg-shlibdeps lintian; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed (scripts/setup.sh installs it)"
    exit 77
  fi
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

(cd "$build" && cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1) \
  || { cat "$scratch/cpack.log"; fail "cpack"; }
shopt -s nullglob
debs=("$scratch"/out/orvane_*.deb)
[ ${#debs[@]} -eq 1 ] || fail "expected one orvane_*.deb, found ${#debs[@]}"
deb=${debs[0]}
web_debs=("$scratch"/out/orvane-web_*.deb)
web_deb=${web_debs[0]:-}
# The server is built where its HTTP library is; when it is, it is packaged.
if [ -x "$build/orvane-web" ] && [ -z "$web_deb" ]; then
  fail "orvane-web is built but no orvane-web_*.deb was made"
fi

field() { dpkg-deb -f "$1" "$2"; }
contents() { dpkg-deb -c "$1" | awk '{print $6}'; }
# The package names of Depends alone, one a line: "libc6 (>= 2.34), libtinfo6" -> libc6, libtinfo6.
depends() { field "$1" Depends | tr ',' '\n' | awk '{print $1}'; }
expect_files() {
  local package=$1 listing
  shift
  listing=$(contents "$package")
  for path in "$@"; do
    grep -qx -- "$path" <<<"$listing" || fail "$path not in $(basename "$package"): $listing"
  done
}
# Lintian as Debian's archive would run it, pedantic tags included: an error or a warning fails,
# and so does any hardening tag (those are only "info" to lintian, but a binary built without
# the flags Debian builds with is a fault here).
lint() {
  local report
  report=$(lintian --pedantic --display-info "$1" 2>/dev/null) || true
  if grep -E '^(E|W): |hardening-' <<<"$report"; then
    fail "lintian on $(basename "$1")"
  fi
  [ -z "$report" ] || echo "lintian on $(basename "$1"), not faults: $report"
}

[ "$(field "$deb" Package)" = orvane ] || fail "Package: $(field "$deb" Package)"
[ "$(field "$deb" Version)" = "$(sed -n '1s/^orvane (\([^)]*\)).*/\1/p' \
  "$(dirname "$0")/../../packaging/changelog")" ] || fail "Version is not the changelog's"
[ "$(field "$deb" Architecture)" = "$(dpkg --print-architecture)" ] \
  || fail "Architecture: $(field "$deb" Architecture)"
# The viewer's package pulls in the C and C++ run-time and ncursesw, and nothing more: no
# HTTP library, whatever the server needs.
viewer_depends=$(depends "$deb")
for library in libc6 libstdc++6 libncursesw6 libtinfo6; do
  grep -qxF -- "$library" <<<"$viewer_depends" || fail "Depends lacks $library: $viewer_depends"
done
extra=$(grep -vxE 'libc6|libstdc\+\+6|libgcc-s1|libncursesw6|libtinfo6' <<<"$viewer_depends" || true)
[ -z "$extra" ] || fail "the viewer's package depends on more than it needs: $extra"

expect_files "$deb" ./usr/bin/orvane ./usr/bin/orvane-sample-bbs ./usr/bin/orvane-node-simulator \
  ./usr/share/man/man1/orvane.1.gz ./usr/share/man/man1/orvane-sample-bbs.1.gz \
  ./usr/share/man/man1/orvane-node-simulator.1.gz ./usr/share/doc/orvane/copyright \
  ./usr/share/doc/orvane/changelog.gz
if contents "$deb" | grep -v -e '^\./$' -e '^\./usr/' | grep -q .; then
  fail "files outside /usr: $(contents "$deb")"
fi
lint "$deb"

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
zcat "$root/usr/share/man/man1/orvane.1.gz" | grep -q '^\.SH "\?EXIT STATUS' || fail "manual page"
"$root/usr/bin/orvane-sample-bbs" "$scratch/board" >/dev/null
output=$(cd "$scratch/board" && "$root/usr/bin/orvane" /CALL </dev/null)
grep -q " Call Log " <<<"$output" || fail "the installed viewer did not write the call log: $output"
# Each tool's manual page names every option its --help names.
for tool in orvane-sample-bbs orvane-node-simulator; do
  page=$(zcat "$root/usr/share/man/man1/$tool.1.gz" | sed 's/\\-/-/g')
  for option in $("$root/usr/bin/$tool" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
    grep -qF -- "$option" <<<"$page" || fail "$tool(1) does not name $option"
  done
done
usage=$("$root/usr/bin/orvane" /X </dev/null)
[ "$usage" = $'\nUsage:  ORVANE.EXE [/MAIN | /CALL | /NODE]' ] || fail "usage: $usage"
echo "package $(basename "$deb"): Depends: $(field "$deb" Depends)"

if [ -n "$web_deb" ]; then
  [ "$(field "$web_deb" Package)" = orvane-web ] || fail "Package: $(field "$web_deb" Package)"
  expect_files "$web_deb" ./usr/bin/orvane-web ./usr/share/man/man1/orvane-web.1.gz \
    ./usr/share/doc/orvane-web/copyright ./usr/share/doc/orvane-web/changelog.gz \
    ./usr/lib/systemd/system/orvane-web.service ./usr/lib/systemd/system/orvane-web@.service \
    ./usr/share/doc/orvane-web/examples/instance.conf ./etc/default/orvane-web \
    ./usr/share/doc/orvane-web/examples/orvane-web.rules.yml ./usr/lib/orvane-web/orvane-web-reader
  if contents "$web_deb" | grep -v -e '^\./$' -e '^\./usr/' -e '^\./etc/$' -e '^\./etc/default/' \
    | grep -q .; then
    fail "files outside /usr and /etc/default: $(contents "$web_deb")"
  fi
  dpkg-deb --ctrl-tarfile "$web_deb" | tar -xO ./conffiles | grep -qx /etc/default/orvane-web \
    || fail "/etc/default/orvane-web is not a conffile"
  # The maintainer scripts, each executable and each holding what a service needs of it at
  # that step: enabled and started or restarted, stopped on removal, forgotten on purge.
  control=$scratch/control
  mkdir -p "$control"
  dpkg-deb -e "$web_deb" "$control"
  for expected in 'postinst:deb-systemd-helper enable orvane-web.service' \
    'postinst:deb-systemd-invoke restart orvane-web.service' \
    "postinst:deb-systemd-invoke try-restart 'orvane-web@\\*.service'" \
    "prerm:deb-systemd-invoke stop orvane-web.service 'orvane-web@\\*.service'" \
    'postrm:deb-systemd-helper mask orvane-web.service' \
    'postrm:deb-systemd-helper purge orvane-web.service'; do
    script=${expected%%:*}
    [ -x "$control/$script" ] || fail "$script is not in orvane-web's package, or not executable"
    grep -q -- "${expected#*:}" "$control/$script" || fail "$script lacks: ${expected#*:}"
  done
  lint "$web_deb"
  dpkg-deb -x "$web_deb" "$root"
  "$root/usr/bin/orvane-web" --version </dev/null | grep -q . || fail "orvane-web --version"
  # The unpacked server finds its reader where the package put it, and reads the board.
  (cd "$scratch/board" && exec "$root/usr/bin/orvane-web" --listen 127.0.0.1:0 \
    </dev/null 2>"$scratch/web.log") &
  web=$!
  for _ in $(seq 100); do grep -q listening "$scratch/web.log" && break; sleep 0.05; done
  kill "$web"
  wait "$web" || true
  if grep -e "cannot read the board" -e "fails" "$scratch/web.log"; then
    fail "the unpacked orvane-web did not read the board: $(cat "$scratch/web.log")"
  fi
  grep -q listening "$scratch/web.log" || fail "orvane-web did not start: $(cat "$scratch/web.log")"
  echo "package $(basename "$web_deb"): Depends: $(field "$web_deb" Depends)"
else
  echo "no orvane-web package: orvane-web is not built here"
fi
