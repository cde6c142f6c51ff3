#!/usr/bin/env bash
# check-exports.sh [--pe] <shared-library> <list-file>...
# The library's exports must be exactly the names in the list files: one name a line, '#'
# starts a comment. Prints the difference on failure. An ELF library's dynamic exports are read
# with $NM (default nm); with --pe, a Windows DLL's export name table is read with $OBJDUMP.
set -euo pipefail
pe=0
if [[ $1 == --pe ]]; then pe=1; shift; fi
lib=$1; shift
expected=$(cat "$@" | sed 's/#.*//' | tr -d ' \t\r' | grep -v '^$' | sort -u)
if ((pe)); then
  actual=$("${OBJDUMP:-objdump}" -p "$lib" | awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next}
    on && /^[ \t]*\[/ {print $NF; next} on && NF==0 {on=0}' | sort -u)
else
  actual=$("${NM:-nm}" -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVWiu]$/ {print $3}' | sed 's/@.*//' \
    | grep -Ev '^(_init|_fini|_edata|_end|__bss_start)$' | sort -u)
fi
missing=$(comm -23 <(echo "$expected") <(echo "$actual") | grep -v '^$' || true)
extra=$(comm -13 <(echo "$expected") <(echo "$actual") | grep -v '^$' || true)
if [[ -n "$missing" || -n "$extra" ]]; then
  [[ -n "$missing" ]] && { echo "missing exports of $(basename "$lib"):"; echo "$missing" | sed 's/^/  /'; }
  [[ -n "$extra" ]] && { echo "unexpected exports of $(basename "$lib"):"; echo "$extra" | sed 's/^/  /'; }
  exit 1
fi
echo "$(basename "$lib"): $(echo "$expected" | wc -l) exports as listed"
