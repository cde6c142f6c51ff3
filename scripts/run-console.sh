#!/usr/bin/env bash
# Installs what is missing, builds the hand console with the hand library and the PCAN-Basic
# stand-in (its simulated hand), and starts the console. Choose the default PCAN bus (press
# Enter at the first prompt) to drive the simulated hand.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh

BUILD=${JX_RUN_BUILD_DIR:-build/run}
LOG="$BUILD/run-console-build.log"
mkdir -p "$BUILD"
echo "run-console: building in $BUILD ..."
if ! { cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DJX_BUILD_TESTS=OFF -DJX_BUILD_BENCH=OFF &&
       cmake --build "$BUILD" --target hand_console JxhandLibx64 PCANBasic -j "${JOBS:-$(nproc)}"; \
     } >"$LOG" 2>&1; then
  cat "$LOG" >&2
  echo "run-console: the build failed (log above, also in $LOG)" >&2
  exit 1
fi

# The console opens the PCAN-Basic library by name through the system loader; point the loader
# at the stand-in. The hand library is loaded from the console's own directory.
BIN=$(cd "$BUILD/bin" && pwd)
export LD_LIBRARY_PATH="$BIN/standin${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
exec "$BIN/hand_console"
