#!/usr/bin/env bash
# The README's "Using it" block, run as it is written there (each line must succeed), from
# an empty folder where build/ is the build tree.
# usage: readme_block.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
awk '/^## Using it$/ { section = 1; next }
     section && /^```sh$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$source_dir/README.md" >"$work/block.sh"
[ -s "$work/block.sh" ] || { echo "FAIL: no sh block under \"## Using it\" in README.md" >&2; exit 1; }
# A block that stops half way must not leave its virtual armband running.
{ echo 'trap '"'"'[ -z "${ARMBAND_SIM_PID:-}" ] || kill "$ARMBAND_SIM_PID" 2>/dev/null || true'"'"' EXIT'
  cat "$work/block.sh"; } >"$work/run.sh"
mkdir -p "$work/run" "$work/tmp" "$work/state"
ln -s "$build" "$work/run/build"
cd "$work/run"
# The block's own commands, in a shell that stops at the first that fails.
env -u NORVALE_DEVICE_DIR -u NORVALE_SYSTEM_ROOT TMPDIR="$work/tmp" XDG_STATE_HOME="$work/state" \
  NORVALE_TIME_SCALE="${NORVALE_TIME_SCALE:-10}" bash -eu -o pipefail -x "$work/run.sh" ||
  { status=$?; echo "FAIL: the README's block stopped (exit $status)" >&2; exit 1; }
for made in day.txt mock.conf; do
  [ -e "$made" ] || { echo "FAIL: the block made no $made" >&2; exit 1; }
done
echo "the README's block ran as written"
