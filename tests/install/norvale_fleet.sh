#!/usr/bin/env bash
# norvale against four virtual armbands at once, one of them refusing every command: the fleet's retrieve
# and upgrade go on for the others and give one result per armband; doctor's verdicts on a
# port held by another program, a node this user may not open and a missing device; two
# virtual armbands of one model differ in their serial numbers.
# usage: norvale_fleet.sh BIN_DIR
set -euo pipefail
bin=$(cd "$1" && pwd)
source "$(dirname "$0")/json_shapes.sh"
source "$(dirname "$0")/virtual_armbands.sh"
expect() {  # expect PATTERN TEXT WHAT
  grep -qE -- "$1" <<<"$2" || { printf '%s\n' "$2" >&2; fail "$3: no line matching $1"; }
}
count() { grep -cE -- "$1" <<<"$2" || true; }

for armband in "VX31 7" "VX35 8" "VX31 9" "Midge 10 --fault refuse:all"; do
  start_armband $armband
done

out=$("$bin/norvale" --json ports) || fail "norvale ports: exit $?"
[ "$(count '"event":"port".*"kind":"armband"' "$out")" = 4 ] || { echo "$out" >&2; fail "norvale ports: not 4 armbands"; }
check_json_shapes ports "$out" || fail "norvale --json ports: shapes"
a=$("$bin/norvale" cmd COM7 "get serialnum") && b=$("$bin/norvale" cmd COM9 "get serialnum") || fail "get serialnum"
[ -n "$a" ] && [ "$a" != "$b" ] || fail "two virtual VX31s share a serial number: $a / $b"

# Fleet retrieve: three files, one failure, exit status 1, no half file of the refusing one;
# each armband's CSV files and archive in its own place.
status=0
out=$("$bin/norvale" --json retrieve --all --output "$work/day" --csv "$work/csv" --sqlite "$work/db" 2>/dev/null) ||
  status=$?
[ "$status" = 1 ] || { echo "$out" >&2; fail "fleet retrieve: exit $status, not 1"; }
[ "$(count '^\{.*"event":"armband".*"ok":true' "$out")" = 3 ] || { echo "$out" >&2; fail "fleet retrieve: not 3 ok"; }
expect '^\{.*"event":"armband".*"model":"Midge".*"ok":false.*"port":"COM10"' "$out" "fleet retrieve, the refusing one"
expect '^\{"armbands":4,"event":"result","failed":1,"ok":false,"status":1\}$' "$(tail -n 1 <<<"$out")" "fleet retrieve result"
check_json_shapes fleet "$out" || fail "fleet retrieve: shapes"
for port in COM7 COM8 COM9; do [ -s "$work/day/$port.txt" ] || fail "fleet retrieve wrote no $port.txt"; done
[ "$(ls "$work/day" | wc -l)" = 3 ] || fail "fleet retrieve left other files: $(ls "$work/day")"
for port in COM7 COM8 COM9; do
  ls "$work/csv/$port/"*_events.csv >/dev/null 2>&1 || fail "fleet retrieve wrote no CSV files for $port"
  [ "$(sqlite3 "$work/db/$port.db" 'SELECT count(*) FROM sessions')" -gt 0 ] || fail "no sessions in $port.db"
done

# Fleet upgrade: the same, text lines for a person.
status=0
out=$("$bin/norvale" upgrade --all 2>&1) || status=$?
[ "$status" = 1 ] || { echo "$out" >&2; fail "fleet upgrade: exit $status, not 1"; }
for port in COM7 COM8 COM9; do expect "^$port +VX3[15] +ok" "$out" "fleet upgrade of $port"; done
expect '^COM10 +Midge +upgrade failed' "$out" "fleet upgrade, the refusing one"
expect '^1 of 4 failed$' "$out" "fleet upgrade summary"

# doctor: a port that another program holds (flock, the convention the libraries keep).
device=$(readlink "$NORVALE_DEVICE_DIR/com7")
( exec 9<>"$device" && flock -n 9 && exec sleep 300 ) >/dev/null 2>&1 </dev/null &
pids+=($!)
for _ in $(seq 50); do [ "$(readlink "/proc/${pids[-1]}/exe" 2>/dev/null)" = "$(command -v sleep)" ] && break; sleep 0.1; done
status=0
out=$("$bin/norvale" doctor COM7) || status=$?
[ "$status" = 1 ] || { echo "$out" >&2; fail "doctor on a held port: exit $status, not 1"; }
expect "^fail +COM7 +in-use +in use by another program \\(held by sleep, pid ${pids[-1]}\\)" "$out" "doctor on a held port"
kill "${pids[-1]}"

# doctor: a missing device.
status=0
out=$("$bin/norvale" --json doctor COM30) || status=$?
[ "$status" = 1 ] || fail "doctor on a missing device: exit $status, not 1"
expect '^\{.*"check":"device-node","detail":"[^"]*","event":"check","port":"COM30","verdict":"fail"\}$' "$out" \
  "doctor --json on a missing device"

# doctor: a node this user may not open (as an unprivileged user, when this one is root).
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  chmod 755 "$work"
  status=0
  out=$(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/nonexistent "$bin/norvale" doctor "$device") ||
    status=$?
  [ "$status" = 1 ] || { echo "$out" >&2; fail "doctor without access: exit $status, not 1"; }
  expect "^fail +$device +access +permission denied on $device" "$out" "doctor without access"
else
  echo "not root: the check of a node without access is left out"
fi
echo "fleet and doctor: every check passed"
