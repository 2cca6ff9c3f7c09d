#!/usr/bin/env bash
# The format check on a small tree: formatted files pass (build directories are not looked
# at), and a file out of style fails with its name given.
#
#   tests/scripts/check_format_test.sh path/to/check_format.sh path/to/.clang-format
set -uo pipefail
check=$(realpath "$1")
style=$(realpath "$2")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

mkdir -p "$scratch/tree/viewer" "$scratch/tree/build/viewer"
cp "$style" "$scratch/tree/.clang-format"
printf 'int Answer() { return 42; }\n' >"$scratch/tree/viewer/answer.cpp"
printf 'int  Generated( ) {return 1;}\n' >"$scratch/tree/build/viewer/generated.cpp"
if ! output=$("$check" "$scratch/tree" 2>&1); then
  echo "FAIL: a formatted tree was refused:"
  echo "$output"
  failures=$((failures + 1))
fi

printf '#pragma once\nint  Question( ) {return 6*7;}\n' >"$scratch/tree/viewer/question.h"
if output=$("$check" "$scratch/tree" 2>&1); then
  echo "FAIL: viewer/question.h out of style passed the check"
  failures=$((failures + 1))
elif [[ $output != *"viewer/question.h:"* || $output == *"answer.cpp"* ]]; then
  echo "FAIL: the check did not name viewer/question.h alone:"
  echo "$output"
  failures=$((failures + 1))
fi

[ $failures -eq 0 ] && echo "format check: the formatted tree passes, a file out of style is named"
exit $((failures > 0))
