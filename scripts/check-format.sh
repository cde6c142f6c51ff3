#!/usr/bin/env bash
# Fails when a C or C++ file of the tree differs from what the repository's .clang-format makes
# of it, and names each such file. Hand-laid tables are fenced with clang-format off/on.
# With --fix, formats those files in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."

fix=0
[[ ${1:-} == --fix ]] && fix=1

mapfile -t files < <(git ls-files '*.c' '*.h' '*.cpp' '*.hpp' '*.cc')
# One clang-format per file, in parallel; each prints the name of a file it would change.
mapfile -t bad < <(printf '%s\0' "${files[@]}" | xargs -0 -r -n 8 -P "$(nproc)" sh -c '
  for f; do
    [ -f "$f" ] || continue
    clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || echo "$f"
  done' sh | sort)

if ((${#bad[@]} == 0)); then
  echo "format: ${#files[@]} files follow .clang-format"
  exit 0
fi
if ((fix)); then
  clang-format -i "${bad[@]}"
  echo "format: formatted ${#bad[@]} files"
  exit 0
fi
printf 'format: not formatted: %s\n' "${bad[@]}" >&2
echo "format: run scripts/check-format.sh --fix" >&2
exit 1
