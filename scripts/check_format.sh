#!/usr/bin/env bash
# Checks that every C++ file of the tree is as clang-format (with the tree's .clang-format)
# leaves it; prints each file that is not and fails if there is one.
#
#   scripts/check_format.sh [ROOT]      CLANG_FORMAT names the program (default clang-format)
#
# Build directories (build*) and hidden ones are not the tree's sources and are skipped.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
clang_format=${CLANG_FORMAT:-clang-format}
cd "$root"

mapfile -t files < <(find . -mindepth 1 \( -name 'build*' -o -name '.*' \) -prune -o -type f \
  \( -name '*.cpp' -o -name '*.h' -o -name '*.cc' -o -name '*.hpp' \) -print | sort)
[ ${#files[@]} -eq 0 ] && { echo "check_format: no sources under $root" >&2; exit 2; }

# One run over every file; each file out of style is named in a "file:line:column: error" line.
if ! output=$("$clang_format" --dry-run -Werror "${files[@]}" 2>&1); then
  mapfile -t unformatted < <(sed -n 's|^\./||; s|^\([^:]*\):[0-9]*:[0-9]*: error:.*|\1|p' <<<"$output" |
    sort -u)
  if [ ${#unformatted[@]} -eq 0 ]; then
    echo "$output" >&2
    echo "check_format: $clang_format failed" >&2
    exit 2
  fi
  printf '%s: not as clang-format leaves it\n' "${unformatted[@]}" >&2
  echo "check_format: ${#unformatted[@]} file(s) to format with clang-format -i" >&2
  exit 1
fi
