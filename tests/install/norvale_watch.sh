#!/usr/bin/env bash
# norvale ports --watch on the emulated system: a virtual armband started while it watches
# is reported as added, and as removed when it stops; as text lines and as JSON objects of
# their documented shape. Ctrl-C ends the watch with 130.
# usage: norvale_watch.sh BIN_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "$1" && pwd)
source "$here/json_shapes.sh"
source "$here/virtual_armbands.sh"

# until_line FILE PATTERN WHAT: waits (generously) for a line of FILE matching PATTERN.
until_line() {
  for _ in $(seq 600); do grep -qE -- "$2" "$1" && return; sleep 0.1; done
  cat "$1" >&2
  fail "$3: no line matching $2"
}

# MODE|ADDED-PATTERN|REMOVED-PATTERN
modes=(
  'text|^added COM7 +/dev/pts/[0-9]+ +VX31 +26 +16 +armband$|^removed COM7 +/dev/pts/[0-9]+ +VX31 '
  'json|^\{"device":"/dev/pts/[0-9]+","event":"added",.*"port":"COM7"|^\{.*"event":"removed",.*"port":"COM7"'
)
for row in "${modes[@]}"; do
  IFS="|" read -r mode added removed <<<"$row"
  flags=()
  [ "$mode" = json ] && flags=(--json)
  # A command started in the background by a script ignores SIGINT unless job control is on.
  set -m
  "$bin/norvale" "${flags[@]}" ports --watch >"$work/$mode.out" 2>"$work/$mode.err" &
  set +m
  watcher=$!
  pids+=("$watcher")
  sleep 1
  start_armband VX31 7
  until_line "$work/$mode.out" "$added" "$mode: the armband's arrival"
  kill "$ARMBAND_SIM_PID"
  until_line "$work/$mode.out" "$removed" "$mode: the armband's departure"
  kill -INT "$watcher"
  status=0
  wait "$watcher" || status=$?
  [ "$status" = 130 ] || fail "$mode: --watch ended with $status on Ctrl-C, not 130"
  [ "$(wc -l <"$work/$mode.out")" = 2 ] || { cat "$work/$mode.out" >&2; fail "$mode: more than the two lines"; }
  [ ! -s "$work/$mode.err" ] || { cat "$work/$mode.err" >&2; fail "$mode: the standard error is not empty"; }
  if [ "$mode" = json ]; then check_json_shapes ports "$(cat "$work/json.out")" unended || fail "json: shapes"; fi
done
echo "norvale ports --watch: arrivals and departures"
