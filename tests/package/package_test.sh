#!/usr/bin/env bash
# Builds the Debian package from the build directory $1, checks its control fields and contents,
# unpacks it into a scratch root and runs what it installed there.
set -euo pipefail
build=$(cd "$1" && pwd)
for tool in cpack dpkg-deb dpkg-shlibdeps; do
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

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = orvane ] || fail "Package: $(field Package)"
[ -n "$(field Version)" ] || fail "no Version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
# The package names alone, one a line: "libc6 (>= 2.34), libtinfo6" -> libc6, libtinfo6.
names=$(tr ',' '\n' <<<"$depends" | awk '{print $1}')
for library in libc6 libstdc++6 libncursesw6 libtinfo6; do
  grep -qxF -- "$library" <<<"$names" || fail "Depends lacks $library: $depends"
done

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/orvane ./usr/bin/orvane-sample-bbs ./usr/bin/orvane-node-simulator \
            ./usr/share/man/man1/orvane.1; do
  grep -qx -- "$path" <<<"$contents" || fail "$path not in the package: $contents"
done
if grep -v -e '^\./$' -e '^\./usr/' <<<"$contents" | grep -q .; then
  fail "files outside /usr: $contents"
fi

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
man -l "$root/usr/share/man/man1/orvane.1" 2>/dev/null | grep -q "EXIT STATUS" \
  || grep -q '^\.SH "\?EXIT STATUS' "$root/usr/share/man/man1/orvane.1" || fail "manual page"
"$root/usr/bin/orvane-sample-bbs" "$scratch/board" >/dev/null
output=$(cd "$scratch/board" && "$root/usr/bin/orvane" /CALL </dev/null)
grep -q " Call Log " <<<"$output" || fail "the installed viewer did not write the call log: $output"
usage=$("$root/usr/bin/orvane" /X </dev/null)
[ "$usage" = $'\nUsage:  ORVANE.EXE [/MAIN | /CALL | /NODE]' ] || fail "usage: $usage"
echo "package $(basename "$deb"): Depends: $depends"
