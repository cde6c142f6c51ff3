#!/usr/bin/env bash
# no_heap.sh <object files...>: the objects of an allocation-free arm layer (math, safety) must
# not reference any allocation function.
set -euo pipefail
found=$(nm -u "$@" | awk '{print $NF}' | grep -E '^(malloc|calloc|realloc|free|aligned_alloc|posix_memalign|_Znwm|_Znam|_ZdlPv|_ZdaPv|_ZnwmSt11align_val_t|_ZdlPvm)$' | sort -u || true)
if [[ -n "$found" ]]; then
  echo "allocation functions referenced by the layer's objects:"; echo "$found" | sed 's/^/  /'; exit 1
fi
echo "no allocation function referenced by $# objects"
