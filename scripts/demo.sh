#!/usr/bin/env bash
# The main job: start the virtual armband behind a pseudo-terminal, run a short session of
# text commands against it through the generation-26 protocol library, then open the
# upgrade wizard against it when a display is present (the unattended mode when none is).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${BIN_DIR:-build/bin}

workdir=$(mktemp -d)
cleanup() {
  [ -n "${sim_pid:-}" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
  rm -rf "$workdir"
}
trap cleanup EXIT

# The emulated system where the virtual armband enters its device keys, so that the
# wizard's scan finds it on COM7.
export NORVALE_SYSTEM_ROOT="$workdir/system"
mkdir -p "$NORVALE_SYSTEM_ROOT"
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

# The wizard binds qlusb5, qlcomm5 and qlfirmware5 by name; it needs all three beside it.
for lib in qlusb5 qlcomm5 qlfirmware5; do
  if [ ! -e "$bin/$lib.so" ]; then
    echo "demo: $lib.so is not built yet; the wizard is left out of this run"
    exit 0
  fi
done
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$bin/bandwizard"
else
  "$bin/bandwizard" --unattended --port COM7
fi
