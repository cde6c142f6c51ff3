#!/usr/bin/env bash
# no_heap.sh <object files...>: the math layer must not reference any allocation function.
set -euo pipefail
found=$(nm -u "$@" | awk '{print $NF}' | grep -E '^(malloc|calloc|realloc|free|aligned_alloc|posix_memalign|_Znwm|_Znam|_ZdlPv|_ZdaPv|_ZnwmSt11align_val_t|_ZdlPvm)$' | sort -u || true)
if [[ -n "$found" ]]; then
  echo "allocation functions referenced by the arm math:"; echo "$found" | sed 's/^/  /'; exit 1
fi
echo "arm math: no allocation function referenced by $# objects"
