#!/usr/bin/env bash
# The main job, until the upgrade wizard exists: start the virtual armband behind a
# pseudo-terminal and run a short session of text commands against it through the
# generation-26 protocol library, printing the replies.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${BIN_DIR:-build/bin}

workdir=$(mktemp -d)
cleanup() {
  [ -n "${sim_pid:-}" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
  rm -rf "$workdir"
}
trap cleanup EXIT

"$bin/armband-sim" --model VX31 --port 7 --device-dir "$workdir" --quiet >"$workdir/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  grep -q '^NORVALE_DEVICE_DIR=' "$workdir/sim.log" 2>/dev/null && break
  sleep 0.1
done
head -n 1 "$workdir/sim.log"

export NORVALE_DEVICE_DIR="$workdir"
"$bin/nvcmd" --library qlserial26.dll --port COM7 \
  "help" "get version" "get battery" "system" "file size"
