#!/usr/bin/env bash
# Fleet: N virtual armbands on a paced line, retrieved and upgraded at once by
# "norvale --all", against one armband alone (wall time).
# usage: bench/fleet_bench.sh [BIN_DIR] [N]   (NORVALE_TIME_SCALE applies as everywhere)
set -euo pipefail
bin=$(cd "${1:-build/bin}" && pwd)
fleet=${2:-8}
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Wall seconds of one command, to the millisecond.
timed() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || echo "  (exit status $?: $*)" >&2
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000000 ))"
}

run_fleet() {  # run_fleet COUNT
  local count=$1 root=$work/fleet$1
  export NORVALE_SYSTEM_ROOT=$root/system NORVALE_DEVICE_DIR=$root/dev XDG_STATE_HOME=$root/state
  mkdir -p "$NORVALE_SYSTEM_ROOT"
  local started=()
  for ((i = 0; i < count; i++)); do
    eval "$("$bin/armband-sim" --model VX31 --port $((7 + i)) --pace --quiet --background 2>/dev/null)"
    started+=("$ARMBAND_SIM_PID")
    pids+=("$ARMBAND_SIM_PID")
  done
  local retrieve upgrade
  retrieve=$(timed "$bin/norvale" --quiet retrieve --all --output "$root/day")
  upgrade=$(timed "$bin/norvale" --quiet upgrade --all)
  printf '%-22s retrieve %6d ms   upgrade %6d ms\n' "$count armband(s) at once" "$retrieve" "$upgrade"
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  echo "$retrieve $upgrade" >"$root/times"
}

echo "fleet (NORVALE_TIME_SCALE=${NORVALE_TIME_SCALE:-1}, $(nproc) processors)"
run_fleet 1
run_fleet "$fleet"
read -r r1 u1 <"$work/fleet1/times"
read -r rn un <"$work/fleet$fleet/times"
awk -v r1="$r1" -v u1="$u1" -v rn="$rn" -v un="$un" -v n="$fleet" \
  'BEGIN { printf "%d at once against one: retrieve %.2fx, upgrade %.2fx (goal: within 1.3x)\n", n, rn / r1, un / u1 }'
