#!/usr/bin/env bash
# The one test command: installs what is missing, checks the formatting of the whole tree, then
# builds and runs every test in the normal, ASan+UBSan and TSan builds, the fuzz targets for a
# bounded number of inputs, and the cross-target checks.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh

echo "=== format check ==="
./scripts/check-format.sh

JOBS=${JOBS:-$(nproc)}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_stack_use_after_return=1:detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

for preset in default asan tsan; do
  echo "=== $preset build ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$JOBS"
  ctest --preset "$preset" -j "$JOBS"
done

echo "=== fuzz targets ==="
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$JOBS"
ctest --preset fuzz -j "$JOBS"

echo "=== cross-target checks ==="
./scripts/cross-check.sh

echo "=== all tests passed ==="
