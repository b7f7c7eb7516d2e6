#!/usr/bin/env bash
# norvale ports on an emulated system with N armbands plugged in (half of them behind the
# FTDI converter, half USB CDC), each with a device node: wall time of one listing, as text
# and as JSON (the best and the median of several runs).
# usage: bench/ports_bench.sh [BIN_DIR] [N] [RUNS]
set -euo pipefail
bin=$(cd "${1:-build/bin}" && pwd)
count=${2:-500}
runs=${3:-7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export NORVALE_SYSTEM_ROOT=$work/system NORVALE_DEVICE_DIR=$work/dev TMPDIR=$work/tmp
mkdir -p "$NORVALE_SYSTEM_ROOT" "$NORVALE_DEVICE_DIR" "$TMPDIR"

# The device keys that the virtual armband enters when it plugs in, for COM1 to COM<N>.
{
  cs='[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet'
  echo 'Windows Registry Editor Version 5.00'
  echo
  usbser= ftdibus= ftser= nusbser=0 nftdi=0
  for ((port = 1; port <= count; port++)); do
    printf -v serial 'NVSIM%08X' "$port"
    if ((port % 2)); then
      id="USB\\Vid_f3d1&Pid_0011\\$serial"
      printf '%s\\Enum\\%s]\n"Service"="usbser"\n"Class"="Ports"\n\n' "$cs" "$id"
      printf '%s\\Enum\\%s\\Device Parameters]\n"PortName"="COM%d"\n\n' "$cs" "$id" "$port"
      printf -v line '"%d"="%s"\n' "$nusbser" "${id//\\/\\\\}"
      usbser+=$line
      nusbser=$((nusbser + 1))
    else
      usb="USB\\Vid_f3d1&Pid_0005\\$serial"
      bus="FTDIBUS\\VID_F3D1+PID_0005+${serial}A\\0000"
      printf '%s\\Enum\\%s]\n"Service"="FTDIBUS"\n"Class"="USB"\n\n' "$cs" "$usb"
      printf '%s\\Enum\\%s]\n"Service"="FTSER2K"\n"Class"="Ports"\n\n' "$cs" "$bus"
      printf '%s\\Enum\\%s\\Device Parameters]\n"PortName"="COM%d"\n\n' "$cs" "$bus" "$port"
      printf -v line '"%d"="%s"\n' "$nftdi" "${usb//\\/\\\\}"
      ftdibus+=$line
      printf -v line '"%d"="%s"\n' "$nftdi" "${bus//\\/\\\\}"
      ftser+=$line
      nftdi=$((nftdi + 1))
    fi
    ln -s /dev/null "$NORVALE_DEVICE_DIR/com$port"
  done
  printf '%s\\Services\\usbser\\Enum]\n%s"Count"=dword:%08x\n\n' "$cs" "$usbser" "$nusbser"
  printf '%s\\Services\\FTDIBUS\\Enum]\n%s"Count"=dword:%08x\n\n' "$cs" "$ftdibus" "$nftdi"
  printf '%s\\Services\\FTSER2K\\Enum]\n%s"Count"=dword:%08x\n\n' "$cs" "$ftser" "$nftdi"
} >"$NORVALE_SYSTEM_ROOT/registry.reg"

listed=$("$bin/norvale" --quiet ports | wc -l)
echo "norvale ports: $listed of $count armband ports listed"

# Milliseconds of each run, sorted.
times() {
  for ((i = 0; i < runs; i++)); do
    local start end
    start=$(date +%s%N)
    "$bin/norvale" "$@" ports >/dev/null
    end=$(date +%s%N)
    echo $(((end - start) / 1000000))
  done | sort -n
}
for mode in text json; do
  flags=()
  [ $mode = json ] && flags=(--json)
  mapfile -t t < <(times "${flags[@]}")
  echo "norvale ${flags[*]:+${flags[*]} }ports, $count armbands: best ${t[0]} ms, median ${t[runs / 2]} ms ($runs runs)"
done
