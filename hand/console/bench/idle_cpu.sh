#!/usr/bin/env bash
# idle_cpu.sh [build-dir] [seconds]
# CPU time of an idle console: the console on the default PCAN bus (the stand-in and its
# simulated hand behind it), waiting at the main menu, measured over `seconds` (default 10).
# Prints the share of one core. The goal is under 3 %.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=$(cd "${1:-$root/build/run}" && pwd)
seconds=${2:-10}
console="$build/bin/hand_console"
[[ -x "$console" ]] || { echo "no console at $console (build it first)" >&2; exit 1; }

work=$(mktemp -d)
trap 'exec 3>&- 2>/dev/null || true; rm -rf "$work"' EXIT
mkfifo "$work/input"
LD_LIBRARY_PATH="$build/bin/standin" "$console" <"$work/input" >"$work/output" 2>&1 &
pid=$!
exec 3>"$work/input"
printf '\n' >&3  # the default bus

for _ in $(seq 100); do
  grep -q "Enter your choice" "$work/output" && break
  sleep 0.1
done
grep -q "Enter your choice" "$work/output" || { cat "$work/output" >&2; echo "console did not reach the main menu" >&2; exit 1; }
sleep 1  # let the start settle

ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
before=$(ticks)
start=$(date +%s.%N)
sleep "$seconds"
after=$(ticks)
end=$(date +%s.%N)

exec 3>&-  # end of input: the console leaves its menu and closes
wait "$pid" || true
awk -v t=$((after - before)) -v hz="$hz" -v a="$start" -v b="$end" 'BEGIN {
  cpu = t / hz; wall = b - a;
  printf "idle console: %.3f s CPU in %.1f s = %.2f %% of one core (goal < 3 %%)\n", cpu, wall, 100 * cpu / wall
}'
