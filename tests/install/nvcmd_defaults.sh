#!/usr/bin/env bash
# nvcmd without --port talks to the one armband found, and without --library through the
# protocol library of that armband's generation; none or several armbands are told apart
# with their exit statuses; a port the USB library does not know gets the newest library.
# usage: nvcmd_defaults.sh BIN_DIR
set -euo pipefail
bin=$(cd "$1" && pwd)
source "$(dirname "$0")/virtual_armbands.sh"
failed=0
# check STATUS OUT-PATTERN ERR-PATTERN -- ARGUMENTS...: the exit status, and a line of each
# stream matching its pattern; "" for no output at all, or for the standard error no word
# of nvcmd's own (the protocol library may say something there on a slow line).
check() {
  local want=$1 out_pattern=$2 err_pattern=$3 status=0 out err
  shift 4
  out=$("$@" 2>"$work/err") || status=$?
  err=$(cat "$work/err")
  local ok=yes
  [ "$status" = "$want" ] || ok=no
  if [ -n "$out_pattern" ]; then grep -qE -- "$out_pattern" <<<"$out" || ok=no; else [ -z "$out" ] || ok=no; fi
  if [ -n "$err_pattern" ]; then grep -qE -- "$err_pattern" <<<"$err" || ok=no; else ! grep -q '^nvcmd:' <<<"$err" || ok=no; fi
  if [ $ok = no ]; then
    printf 'FAIL: %s: exit %s (wanted %s)\n--- out\n%s\n--- err\n%s\n' "$*" "$status" "$want" "$out" "$err" >&2
    failed=1
  fi
}

check 2 '' '^nvcmd: no armband found .*; name the port with --port$' -- "$bin/nvcmd" "get version"

# One GL24: generation 24 speaks its line, which a generation-26 library does not.
start_armband GL24 3
check 0 '^Version: ' '' -- "$bin/nvcmd" "get version"
check 0 '^Version: ' '' -- "$bin/nvcmd" --port COM3 "get version"
check 0 '^Version: ' 'warning: .*leave --library out to have the library of its generation$' -- \
  "$bin/nvcmd" --port COM3 --library qlserial26.dll "get version"

start_armband VX31 7
check 3 '' '^nvcmd: more than one armband \(COM3, COM7\): name one; name the port with --port$' -- \
  "$bin/nvcmd" "get version"
check 0 '^Version: 11\.' '' -- "$bin/nvcmd" --port COM7 "get version"
# A port the USB library knows nothing of (no emulated system): the newest generation.
check 0 '^Version: 11\.' '' -- env -u NORVALE_SYSTEM_ROOT "$bin/nvcmd" --port COM7 "get version"

[ $failed = 0 ] || exit 1
echo "nvcmd: the armband found and its generation's library by default"
