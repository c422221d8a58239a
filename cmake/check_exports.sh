#!/usr/bin/env bash
# check_exports.sh <library> <version-script> [count]
# Passes when the library's dynamic symbols are exactly the names listed in
# the global section of its version script (and, given a count, there are
# that many).
set -eu
lib=$1 map=$2 count=${3:-}
exported=$(nm -D --defined-only "$lib" | awk 'NF==3 {print $3}' | sed 's/@.*//' | sort -u)
expected=$(sed -n '/global:/,/local:/p' "$map" | sed 's/global://; s/local:.*//' |
  tr ';' '\n' | tr -d ' \t{}' | grep -v '^$' | sort -u)
if [ -n "$count" ] && [ "$(printf '%s\n' "$expected" | wc -l)" -ne "$count" ]; then
  echo "$map lists $(printf '%s\n' "$expected" | wc -l) names, not $count"; exit 1
fi
if [ "$exported" != "$expected" ]; then
  echo "exports of $lib differ from $map:"
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$exported") || true
  exit 1
fi
echo "$(printf '%s\n' "$exported" | wc -l) exports match $map"
