#!/usr/bin/env bash
# Builds the hand library for every other target it ships on and checks each build:
#   - the record layouts (static asserts compiled as C and as C++ in every build),
#   - the exported names against the export lists in hand/lib/exports/,
#   - Linux (i686, AArch64, 32-bit ARM): the library's own tests, run under qemu-user,
#   - Windows (x86-64, x86): plain undecorated cdecl names, and imports of system DLLs only.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=${JOBS:-$(nproc)}
EXPORTS=$ROOT/hand/lib/exports

triple() { sed -n "s/^set(JX_CROSS_TRIPLE \(.*\))$/\1/p" "$ROOT/cmake/toolchains/$1.cmake"; }

configure_build() { # <target> <tests ON|OFF>
  local t=$1 tests=$2 dir=$ROOT/build/cross-$1
  cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchains/$t.cmake" \
    -DJX_HAND_LIB_ONLY=ON -DJX_BUILD_TESTS="$tests" -DJX_BUILD_BENCH=OFF >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

# Exports as listed, plain undecorated cdecl names, and imports of system DLLs only.
check_windows() { # <target> <dll name> <export list>
  local t=$1 dll=$ROOT/build/cross-$1/bin/$2 list=$3 prefix
  [[ -f $dll ]] || { echo "$t: $dll was not built"; return 1; }
  prefix=$(triple "$t")
  # The list holds the plain names, so an exact match also rules out decorated ones.
  OBJDUMP=$prefix-objdump "$ROOT/scripts/check-exports.sh" --pe "$dll" "$list"
  local imports bad
  imports=$("$prefix-objdump" -p "$dll" | awk '/DLL Name:/ {print $3}' | sort -u)
  bad=$(echo "$imports" | grep -viE '^(kernel32|msvcrt|ntdll|advapi32|user32|ws2_32|api-ms-win-[a-z0-9-]+)\.dll$' || true)
  if [[ -n "$bad" ]]; then
    echo "$t: $(basename "$dll") imports non-system DLLs:"; echo "$bad" | sed 's/^/  /'; return 1
  fi
  echo "$t: $(basename "$dll"): plain names; imports $(echo $imports)"
}

for t in ${CROSS_LINUX_TARGETS:-linux-i686 linux-aarch64 linux-armhf}; do
  echo "--- $t ---"
  configure_build "$t" ON
  NM=$(triple "$t")-nm ctest --test-dir "$ROOT/build/cross-$t" -j "$JOBS" --output-on-failure
done

echo "--- windows-x86_64 ---"
configure_build windows-x86_64 OFF
check_windows windows-x86_64 JxhandLibx64.dll "$EXPORTS/win64.txt"

echo "--- windows-i686 ---"
configure_build windows-i686 OFF
check_windows windows-i686 JxhandLibx86.dll "$EXPORTS/win32.txt"

echo "cross-target checks passed"
