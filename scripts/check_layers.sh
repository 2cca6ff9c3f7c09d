#!/usr/bin/env bash
# Checks the includes of the tree against its layers; prints each slip and fails if there is one.
#
#   scripts/check_layers.sh [ROOT]
#
# - viewer/, bbslib/, tools/, fuzz/ and platform/ outside platform/posix/ include no header but
#   the C++ standard library's (without <csignal>): POSIX, curses, the C library's own headers
#   and any other library are platform/posix/'s alone. tests/ and bench/ may use POSIX to drive
#   processes, terminals and files, and are not checked for it.
# - The headers of platform/posix/ are included only there, in a program's main.cpp or
#   *_main.cpp (which picks the host's services), in tools/ (programs that work on the host's
#   files beside the BBS) and in tests/, bench/ and fuzz/.
# - web/ (the status server) is a layer above viewer/: it includes the standard library's
#   headers and the JSON library's; only web/posix/ also sees the host (sockets, inotify, the
#   HTTP library) and platform/posix/. Nothing outside web/, tests/, bench/ and fuzz/ includes
#   web/ (fuzz/ only its portable part, with the JSON library; fuzz/json_check.cpp, the
#   targets' check that a document is JSON, also with simdjson's parser).
# - web -> viewer -> bbslib -> platform, never back up; no program code includes tests/, bench/
#   or fuzz/.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

standard_list="algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv
  cfloat charconv chrono cinttypes climits clocale cmath codecvt compare complex concepts
  condition_variable coroutine csetjmp cstdarg cstddef cstdint cstdio cstdlib cstring ctime
  cuchar cwchar cwctype deque exception execution filesystem format forward_list fstream
  functional future initializer_list iomanip ios iosfwd iostream istream iterator latch limits
  list locale map memory memory_resource mutex new numbers numeric optional ostream queue random
  ranges ratio regex scoped_allocator semaphore set shared_mutex source_location span sstream
  stack stdexcept stop_token streambuf string string_view syncstream system_error thread tuple
  type_traits typeindex typeinfo unordered_map unordered_set utility valarray variant vector
  version"
declare -A standard
for header in $standard_list; do standard[$header]=1; done

# Prints "file:line:kind:header" for every include of the files given.
includes() {
  awk '{
    if (match($0, /^[ \t]*#[ \t]*include[ \t]*[<"][^>"]+[>"]/)) {
      text = substr($0, RSTART, RLENGTH)
      sub(/^[ \t]*#[ \t]*include[ \t]*/, "", text)
      kind = substr(text, 1, 1) == "<" ? "system" : "project"
      print FILENAME ":" FNR ":" kind ":" substr(text, 2, length(text) - 2)
    }
  }' "$@"
}

sources() {
  local dir
  for dir in "$@"; do
    if [ -d "$dir" ]; then
      find "$dir" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.cc' -o -name '*.hpp' \
        -o -name '*.inc' \)
    fi
  done | sort
}

slips=0
slip() {
  echo "$1: $2" >&2
  slips=$((slips + 1))
}

mapfile -t files < <(sources web viewer bbslib platform tools fuzz tests bench)
[ ${#files[@]} -eq 0 ] && { echo "check_layers: no sources under $root" >&2; exit 2; }

while IFS=: read -r file line kind header; do
  where="$file:$line"
  case $file in
    platform/posix/* | web/posix/*) host=1 ;;
    tests/* | bench/*) host=1 ;;
    *) host=0 ;;
  esac
  if [ "$kind" = system ]; then
    if [ $host -eq 0 ]; then
      if [[ ($file == web/* || $file == fuzz/*) && $header == nlohmann/* ]]; then
        :
      elif [[ $file == fuzz/json_check.cpp && $header == simdjson.h ]]; then
        :  # the web targets' JSON check, a library of its own
      elif [ -z "${standard[$header]:-}" ]; then
        slip "$where" "<$header> outside platform/posix (the host is reached through platform's services)"
      fi
    fi
    continue
  fi
  case $header in
    platform/posix/*)
      case $file in
        platform/posix/* | web/posix/* | */main.cpp | *_main.cpp | tools/* | tests/* | bench/* | fuzz/*) ;;
        *) slip "$where" "\"$header\": the host's services are chosen by a program's main alone" ;;
      esac
      ;;
  esac
  case $header in
    web/posix/*)
      case $file in
        web/posix/* | web/main.cpp | tests/* | bench/*) ;;
        *) slip "$where" "\"$header\": the server's host side is web/posix's and its main's alone" ;;
      esac
      ;;
  esac
  case $file in
    platform/*) forbidden="bbslib viewer tools web" ;;
    bbslib/*) forbidden="viewer tools web" ;;
    viewer/* | tools/*) forbidden="web" ;;
    *) forbidden="" ;;
  esac
  case $file in
    web/* | viewer/* | bbslib/* | platform/* | tools/*) forbidden="$forbidden tests bench fuzz" ;;
  esac
  for layer in $forbidden; do
    [[ $header == "$layer"/* ]] && slip "$where" "\"$header\": ${file%%/*}/ does not depend on $layer/"
  done
done < <(includes "${files[@]}")

if [ $slips -gt 0 ]; then
  echo "check_layers: $slips include(s) against the layers" >&2
  exit 1
fi
