#!/usr/bin/env bash
# The deliverable libraries natively and as Windows DLLs under Wine, in one run, against
# the same virtual armbands served natively on COM<n> (for Wine through its prefix's
# dosdevices/com<n>): the round trip of each protocol library, the retrieval of a VX31's
# whole storage (3 MB) through qlserial26, and the upload of each generation next to its
# protocol minimum (bench/upload_minimum.h). Each figure comes from a fresh armband.
# Prints figures only; not part of the CI (which at most builds bench_port.exe).
# Under Wine the generation-26 upload's 921200 baud, a rate outside Wine's table, reaches
# the pseudo-terminal as 38400 (the armband records a line violation): that upload is then
# paced at 38400 baud, and its figure under Wine is the line's, not the library's. 921600
# (round trips, retrieval) and 57600 (generations 24 and 25) arrive as set.
#   bench/windows_bench.sh [rounds]     (round trips per figure, default 200)
set -euo pipefail
cd "$(dirname "$0")/.."
export JAVA_HOME=${JAVA_HOME:-/usr/lib/jvm/java-17-openjdk-amd64}
rounds=${1:-200}
root=$PWD

echo "== builds: native, and the Windows DLLs with bench_port.exe"
[ -f build/build.ninja ] || cmake --preset ci >/dev/null
cmake --build --preset ci --target bench_port armband-sim firmware_images >/dev/null
cmake --preset win64 >/dev/null
cmake --build --preset win64 --target bench_port >/dev/null

tmp=${TMPDIR:-/tmp}
work=$(mktemp -d "$tmp/wine-bench.XXXXXX")
mkdir -p "$work/tmp"
export TMPDIR=$work/tmp WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export NORVALE_TIME_SCALE=1
sim_pid=
stop_armband() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    for _ in {1..200}; do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.05; done
    sim_pid=
  fi
}
cleanup() {
  local status=$?
  stop_armband
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$work" || true
  exit "$status"
}
trap cleanup EXIT
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1
wineboot -i >/dev/null 2>&1
devices=$WINEPREFIX/dosdevices

port=20
serve() {  # model [armband-sim options]
  port=$((port + 1))
  unset ARMBAND_SIM_PID
  eval "$(build/bin/armband-sim --model "$1" --port "$port" --device-dir "$devices" --quiet --background "${@:2}" \
            2>>"$work/armband.log")"
  [ -n "${ARMBAND_SIM_PID:-}" ] || { cat "$work/armband.log" >&2; exit 1; }
  sim_pid=$ARMBAND_SIM_PID
}
# One figure on each side, each against a fresh armband: label, armband, then bench_port's
# arguments after the port (@ROOT@ in them: this checkout, for Wine on its drive Z:).
both() {  # label "model [options]" mode [arguments]
  local label=$1 armband=$2 mode=$3 linux wine
  shift 3
  # shellcheck disable=SC2086  # the armband's options are words
  serve $armband
  linux=$(NORVALE_DEVICE_DIR=$devices build/bin/bench_port "$mode" "COM$port" "${@//@ROOT@/$root}" 2>&1) || true
  stop_armband
  # shellcheck disable=SC2086
  serve $armband
  wine=$(wine build-win64/bin/bench_port.exe "$mode" "COM$port" "${@//@ROOT@/Z:$root}" 2>&1 | tr -d '\r') || true
  stop_armband
  printf '%-28s linux  %s\n%-28s wine   %s\n' "$label" "$linux" "" "$wine"
}

echo "== round trip of \"get battery\" ($rounds calls; floor: the 5 ms pause after sending)"
for row in "26 VX31" "25 Midge" "24 GL24"; do
  read -r generation model <<<"$row"
  both "qlserial$generation bare" "$model" roundtrip "$generation" "$rounds"
  both "qlserial$generation paced" "$model --pace" roundtrip "$generation" "$rounds"
done

storage=$((3 << 20))
echo "== retrieval of a VX31's storage ($storage bytes) through qlserial26"
both "retrieve bare" "VX31 --storage-bytes $storage" retrieve "$storage"
both "retrieve paced" "VX31 --storage-bytes $storage --pace" retrieve "$storage"

echo "== upload of each generation against its protocol minimum"
for row in "24 GL24 gl24" "25 Midge midge" "26 VX31 vx31"; do
  read -r generation model image <<<"$row"
  both "qlupgrade$generation $image" "$model --pace --reboot-ms 2000" upload "$generation" \
    "@ROOT@/build/firmware/$image.img"
done
