#!/usr/bin/env bash
# Installs what is missing, builds the hand console with the hand library, the stand-in adapter
# libraries (PCAN-Basic, CANalyst-II, CAN FD analyser, each with its simulated hand), the
# EtherCAT master layer with its simulated segment and the RS485 simulated hand program, and
# starts the console. Press Enter at the first prompt for the
# default PCAN bus; 3 or 5 and Enter at each prompt reach the CANalyst-II or CAN FD simulated
# hand; for RS485 start build/run/bin/jxhand_sim rs485 in a second terminal and type the path it
# prints.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh

BUILD=${JX_RUN_BUILD_DIR:-build/run}
LOG="$BUILD/run-console-build.log"
mkdir -p "$BUILD"
echo "run-console: building in $BUILD ..."
if ! { cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DJX_BUILD_TESTS=OFF -DJX_BUILD_BENCH=OFF &&
       cmake --build "$BUILD" --target hand_console JxhandLibx64 PCANBasic ControlCAN ControlCANFD \
         soem jxhand_sim fdprobe nic_list -j "${JOBS:-$(nproc)}"; \
     } >"$LOG" 2>&1; then
  cat "$LOG" >&2
  echo "run-console: the build failed (log above, also in $LOG)" >&2
  exit 1
fi

# The console opens the adapter libraries by name through the system loader; point the loader
# at the stand-ins. The hand library is loaded from the console's own directory.
BIN=$(cd "$BUILD/bin" && pwd)
export LD_LIBRARY_PATH="$BIN/standin${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
exec "$BIN/hand_console"
