#!/usr/bin/env bash
# norvale --json against virtual armbands: every subcommand's objects have their documented
# shapes (json_shapes.sh), the kinds each one reports appear, and every object is on the
# standard output (progress too), none on the standard error.
# usage: norvale_json.sh BIN_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "$1" && pwd)
source "$here/json_shapes.sh"
source "$here/virtual_armbands.sh"
start_armband VX31 7
start_armband Midge 10 --fault refuse:all

# SHAPE  STATUS  KINDS THAT MUST APPEAR (,)  ARGUMENTS (as the shell reads them)
cases=(
  "ports     0  port         ports"
  "doctor    -  check        doctor COM7"
  "cmd       0  reply        cmd COM7 'get version' 'get battery'"
  "cmd       1  reply        cmd COM10 'get version'"
  "retrieve  0  progress     retrieve COM7 --output '$work/day.txt'"
  "retrieve  1  -            retrieve COM10 --output '$work/none.txt'"
  "convert   0  -            convert '$work/day.txt' --csv '$work/csv'"
  "fleet     1  armband      retrieve --all --output '$work/all'"
  "upgrade   0  page,stage,progress  upgrade --force COM7"
  "upgrade   6  page         upgrade COM7"
  "restart   0  -            restart COM7"
)
status_all=0
for row in "${cases[@]}"; do
  read -r shape want kinds rest <<<"$row"
  eval "args=($rest)"
  status=0
  out=$("$bin/norvale" --json "${args[@]}" 2>"$work/err") || status=$?
  err=$(cat "$work/err")
  what="norvale --json ${args[*]}"
  if [ "$want" != - ] && [ "$status" != "$want" ]; then
    printf '%s\n%s\n' "$out" "$err" >&2
    echo "FAIL: $what: exit $status, not $want" >&2
    status_all=1
    continue
  fi
  check_json_shapes "$shape" "$out" || { echo "FAIL: $what: shapes" >&2; status_all=1; }
  [ "$(jq -r .status <<<"$(tail -n 1 <<<"$out")")" = "$status" ] || { echo "FAIL: $what: the result's status is not $status" >&2; status_all=1; }
  if [ "$kinds" != - ]; then
    for kind in ${kinds//,/ }; do
      grep -q "\"event\":\"$kind\"" <<<"$out" || { echo "FAIL: $what: no \"$kind\" object on the standard output" >&2; status_all=1; }
    done
  fi
  # The protocol libraries' own console lines (retries on a slow line) may go there.
  if [ "$status" = 0 ] && grep -q '^{' <<<"$err"; then
    echo "FAIL: $what: objects on the standard error: $err" >&2
    status_all=1
  fi
done
[ $status_all = 0 ] || exit 1
echo "norvale --json: every subcommand's objects have their documented shapes"
