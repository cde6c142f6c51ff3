#!/usr/bin/env bash
# Builds the hand library for every other target it ships on, and the Windows programs, and
# checks each build:
#   - the record layouts (static asserts compiled as C and as C++ in every build),
#   - the exported names against the export lists in hand/lib/exports/,
#   - Linux (i686, AArch64, 32-bit ARM): the library's own tests, run under qemu-user,
#   - Windows (x86-64, x86): plain undecorated cdecl names, and imports of system DLLs only;
#   - Windows x86-64 programs (console, fdprobe, nic_list, the stand-in adapter DLLs): imports
#     of system DLLs only, and smoke runs under Wine (offline, in a private prefix).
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

# Imports of system DLLs only (the C and C++ runtimes are linked in).
check_imports() { # <target> <PE file>
  local t=$1 file=$2 imports bad
  imports=$("$(triple "$t")-objdump" -p "$file" | awk '/DLL Name:/ {print $3}' | sort -u)
  bad=$(echo "$imports" | grep -viE '^(kernel32|msvcrt|ntdll|advapi32|user32|winmm|ws2_32|api-ms-win-[a-z0-9-]+)\.dll$' || true)
  if [[ -n "$bad" ]]; then
    echo "$t: $(basename "$file") imports non-system DLLs:"; echo "$bad" | sed 's/^/  /'; return 1
  fi
  echo "$t: $(basename "$file"): imports $(echo $imports)"
}

# Exports as listed, plain undecorated cdecl names, and imports of system DLLs only.
check_windows() { # <target> <dll name> <export list>
  local t=$1 dll=$ROOT/build/cross-$1/bin/$2 list=$3
  [[ -f $dll ]] || { echo "$t: $dll was not built"; return 1; }
  # The list holds the plain names, so an exact match also rules out decorated ones.
  OBJDUMP=$(triple "$t")-objdump "$ROOT/scripts/check-exports.sh" --pe "$dll" "$list"
  check_imports "$t" "$dll"
}

# One smoke run under Wine: the program's output with line ends made plain, and its status.
# Wine stays offline and quiet: a private prefix, no first-run add-on installs, no debug log.
WINE_TIMEOUT=${WINE_TIMEOUT:-120}
wine_run() { # <output file> <program> [args...] (standard input passed on)
  local out=$1; shift
  local status=0
  WINEPREFIX=$WINE_PREFIX WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all \
    timeout -k 10 "$WINE_TIMEOUT" wine "$@" >"$out.raw" 2>"$out.err" || status=$?
  tr -d '\r' <"$out.raw" >"$out"
  return $status
}

expect_line() { # <name> <output file> <text>
  grep -qF -- "$3" "$2" && return 0
  echo "$1: missing \"$3\"; output:"; sed 's/^/  /' "$2"; sed 's/^/  stderr: /' "$2.err"; return 1
}

# The console on RS485 through Wine's COM9, which the prefix maps to the pseudo-terminal of the
# simulated hand (the native jxhand_sim, built in the default preset when it is missing).
wine_rs485() { # <output dir> <console program>
  local out=$1 console=$2 sim=$ROOT/build/default/bin/jxhand_sim
  if [[ ! -x $sim ]]; then
    (cd "$ROOT" && cmake --preset default >/dev/null && cmake --build --preset default --target jxhand_sim)
  fi
  # The simulated hand serves until it is told to end.
  "$sim" rs485 </dev/null >"$out/sim.txt" 2>&1 &
  SIM_PID=$!
  local pts="" i=0
  while [[ -z $pts ]] && ((i++ < 100)); do
    pts=$(sed -n 's/.*type this path at the COM port prompt: //p' "$out/sim.txt")
    [[ -n $pts ]] || sleep 0.1
  done
  [[ -n $pts ]] || { echo "jxhand_sim gave no port:"; sed 's/^/  /' "$out/sim.txt"; return 1; }
  ln -sfn "$pts" "$WINE_PREFIX/dosdevices/com9"
  # RS485 on COM9 at the default 5 Mbit/s, joint 3's angle, exit.
  printf '2\n9\n1\n3\n10\n' | wine_run "$out/rs485.txt" "$console" ||
    { echo "hand_console on RS485 failed ($?)"; sed 's/^/  /' "$out/rs485.txt"; return 1; }
  kill "$SIM_PID"
  wait "$SIM_PID" || true
  SIM_PID=""
  expect_line hand_console "$out/rs485.txt" "RS485 initialization successful / RS485初始化成功"
  expect_line hand_console "$out/rs485.txt" "Motor / 电机 3 angle / 角度: 43.5 deg"
  expect_line hand_console "$out/rs485.txt" "Device closed / 设备已关闭"
  echo "windows-x86_64: hand_console under Wine read joint 3 over RS485 on COM9"
}

# The console, the tools and the stand-in adapter DLLs for 64-bit Windows, their imports and
# exports, and smoke runs under Wine: the console reads a joint angle and exits, on the PCAN
# stand-in and on RS485 (a COM port); fdprobe finds the six motors on the CAN FD stand-in;
# nic_list lists what Wine's capture library offers.
windows_programs() {
  local t=windows-x86_64 dir=$ROOT/build/cross-windows-x86_64-programs
  # -O2: GCC 12's -O3 inlining of std::string raises a false -Wrestrict in the console.
  cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchains/$t.cmake" \
    -DJX_BUILD_TESTS=OFF -DJX_BUILD_BENCH=OFF >/dev/null
  cmake --build "$dir" -j "$JOBS" --target \
    hand_console fdprobe nic_list JxhandLibx64 PCANBasic ControlCAN ControlCANFD
  # As shipped: the programs, the hand library and (in place of the vendors') the stand-ins
  # side by side, the adapter libraries found in the application directory.
  local app=$dir/smoke/app out=$dir/smoke
  rm -rf "$app"; mkdir -p "$app"
  cp "$dir"/bin/{hand_console,fdprobe,nic_list}.exe "$dir/bin/JxhandLibx64.dll" \
    "$dir"/bin/standin/{PCANBasic,ControlCAN,ControlCANFD}.dll "$app/"
  for f in "$app"/*; do check_imports "$t" "$f"; done
  local adapters=$ROOT/hand/sim/adapters prefix
  prefix=$(triple "$t")
  for pair in PCANBasic:pcan ControlCAN:controlcan ControlCANFD:controlcanfd; do
    OBJDUMP=$prefix-objdump "$ROOT/scripts/check-exports.sh" --pe "$app/${pair%%:*}.dll" \
      "$adapters/${pair#*:}_exports.txt"
  done
  command -v wine >/dev/null || { echo "$t: wine is missing (scripts/setup.sh installs it)"; return 1; }
  WINE_PREFIX=$dir/smoke/prefix
  mkdir -p "$WINE_PREFIX"
  # Wine's server of this prefix and the simulated hand end with the checks, whichever way
  # they end.
  SIM_PID=""
  trap 'WINEPREFIX=$WINE_PREFIX wineserver -k 2>/dev/null || true
        [[ -z $SIM_PID ]] || kill "$SIM_PID" 2>/dev/null || true' EXIT

  # PCAN (the default bus), joint 3's angle, the main menu's exit, then the end of input.
  printf '1\n1\n3\n10\n' | wine_run "$out/console.txt" "$app/hand_console.exe" ||
    { echo "$t: hand_console failed ($?)"; sed 's/^/  /' "$out/console.txt"; return 1; }
  expect_line hand_console "$out/console.txt" "PCAN mode selected / 已选择PCAN模式"
  expect_line hand_console "$out/console.txt" "Motor / 电机 3 angle / 角度: 43.5 deg"
  expect_line hand_console "$out/console.txt" "Device closed / 设备已关闭"
  echo "$t: hand_console under Wine read joint 3 on the PCAN stand-in and exited"

  wine_rs485 "$out" "$app/hand_console.exe"

  wine_run "$out/fdprobe.txt" "$app/fdprobe.exe" scan 0 </dev/null ||
    { echo "$t: fdprobe failed ($?)"; sed 's/^/  /' "$out/fdprobe.txt"; return 1; }
  expect_line fdprobe "$out/fdprobe.txt" "发现 6 个电机, ID: 1 2 3 4 5 6"
  echo "$t: fdprobe under Wine found the six motors on the CAN FD stand-in"

  # Wine's own capture library lists the host's adapters; with none nic_list says so (status 1).
  local status=0
  wine_run "$out/nic_list.txt" "$app/nic_list.exe" </dev/null || status=$?
  ((status <= 1)) || { echo "$t: nic_list failed ($status)"; sed 's/^/  /' "$out/nic_list.txt"; return 1; }
  expect_line nic_list "$out/nic_list.txt" "Available Network Adapters for EtherCAT"
  echo "$t: nic_list under Wine ran (status $status)"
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

echo "--- windows-x86_64 programs ---"
windows_programs

echo "cross-target checks passed"
