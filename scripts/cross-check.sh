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

configure_build() { # <target> <tests ON|OFF>
  local t=$1 tests=$2 dir=$ROOT/build/cross-$1
  cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchains/$t.cmake" \
    -DJX_HAND_LIB_ONLY=ON -DJX_BUILD_TESTS="$tests" -DJX_BUILD_BENCH=OFF >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

# Names exported by a PE DLL, from its export name table.
pe_exports() {
  "$1" -p "$2" | awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && /^[ \t]*\[/ {print $NF; next} on && NF==0 {on=0}'
}

check_windows() { # <target> <tool prefix> <dll name> <export list>
  local t=$1 prefix=$2 dll=$ROOT/build/cross-$1/bin/$3 list=$4
  [[ -f $dll ]] || { echo "$t: $dll was not built"; return 1; }
  local expected actual
  expected=$(sed 's/#.*//' "$list" | tr -d ' \t\r' | grep -v '^$' | sort -u)
  actual=$(pe_exports "$prefix-objdump" "$dll" | sort -u)
  if [[ "$expected" != "$actual" ]]; then
    echo "$t: exports of $(basename "$dll") differ from $(basename "$list"):"
    diff <(echo "$expected") <(echo "$actual") || true
    return 1
  fi
  if echo "$actual" | grep -q '[@?]'; then
    echo "$t: decorated export names in $(basename "$dll")"; return 1
  fi
  local imports bad
  imports=$("$prefix-objdump" -p "$dll" | awk '/DLL Name:/ {print $3}' | sort -u)
  bad=$(echo "$imports" | grep -viE '^(kernel32|msvcrt|ntdll|advapi32|user32|ws2_32|api-ms-win-[a-z0-9-]+)\.dll$' || true)
  if [[ -n "$bad" ]]; then
    echo "$t: $(basename "$dll") imports non-system DLLs:"; echo "$bad" | sed 's/^/  /'; return 1
  fi
  echo "$t: $(basename "$dll"): $(echo "$actual" | wc -l) plain exports; imports $(echo $imports)"
}

for t in ${CROSS_LINUX_TARGETS:-linux-i686 linux-aarch64 linux-armhf}; do
  echo "--- $t ---"
  configure_build "$t" ON
  prefix=$(sed -n "s/^set(JX_CROSS_TRIPLE \(.*\))$/\1/p" "cmake/toolchains/$t.cmake")
  NM=$prefix-nm ctest --test-dir "$ROOT/build/cross-$t" -j "$JOBS" --output-on-failure
done

echo "--- windows-x86_64 ---"
configure_build windows-x86_64 OFF
check_windows windows-x86_64 x86_64-w64-mingw32 JxhandLibx64.dll "$EXPORTS/win64.txt"

echo "--- windows-i686 ---"
configure_build windows-i686 OFF
check_windows windows-i686 i686-w64-mingw32 JxhandLibx86.dll "$EXPORTS/win32.txt"

echo "cross-target checks passed"
