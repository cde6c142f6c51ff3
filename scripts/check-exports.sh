#!/usr/bin/env bash
# check-exports.sh <shared-library> <list-file>...
# The library's dynamic exports (defined functions and objects) must be exactly the names in
# the list files: one name a line, '#' starts a comment. Prints the difference on failure.
set -euo pipefail
lib=$1; shift
NM=${NM:-nm}
expected=$(cat "$@" | sed 's/#.*//' | tr -d ' \t\r' | grep -v '^$' | sort -u)
actual=$("$NM" -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVWiu]$/ {print $3}' | sed 's/@.*//' \
  | grep -Ev '^(_init|_fini|_edata|_end|__bss_start)$' | sort -u)
missing=$(comm -23 <(echo "$expected") <(echo "$actual") | grep -v '^$' || true)
extra=$(comm -13 <(echo "$expected") <(echo "$actual") | grep -v '^$' || true)
if [[ -n "$missing" || -n "$extra" ]]; then
  [[ -n "$missing" ]] && { echo "missing exports of $(basename "$lib"):"; echo "$missing" | sed 's/^/  /'; }
  [[ -n "$extra" ]] && { echo "unexpected exports of $(basename "$lib"):"; echo "$extra" | sed 's/^/  /'; }
  exit 1
fi
echo "$(basename "$lib"): $(echo "$expected" | wc -l) exports as listed"
