#!/usr/bin/env bash
# A newcomer's first run: the time from "./run.sh" in a fresh clone to the first reply of
# the virtual armband (the line after "> help"), and to the end of the main job.
# A fresh machine has no compiler cache, so ccache is left out unless WITH_CCACHE=1.
# usage: bench/fresh_clone_bench.sh [REPOSITORY]   (its checked-out branch is cloned)
set -euo pipefail
repo=$(cd "${1:-$(dirname "$0")/..}" && pwd)
branch=$(git -C "$repo" rev-parse --abbrev-ref HEAD)
work=$(mktemp -d)
runner=
cleanup() {
  [ -n "$runner" ] && kill "$runner" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
git clone -q --branch "$branch" "$repo" "$work/clone"
[ "${WITH_CCACHE:-}" = 1 ] || export CCACHE_DISABLE=1

start=$(date +%s%N)
seconds_since_start() {
  local tenths=$((($(date +%s%N) - start) / 100000000))
  echo "$((tenths / 10)).$((tenths % 10))"
}
first_reply=
exec 3< <(cd "$work/clone" && ./run.sh 2>&1; echo "run.sh ended with $?")
while IFS= read -r line <&3; do
  printf '%s\n' "$line" >>"$work/run.log"
  if [ -z "$first_reply" ] && [ "${previous:-}" = "> help" ]; then
    first_reply=$(seconds_since_start)
    echo "first reply after ${first_reply} s: $line"
  fi
  previous=$line
  case $line in "run.sh ended with "*) echo "$line" ;; esac
done
echo "whole main job: $(seconds_since_start) s"
[ -n "$first_reply" ] || { tail -n 30 "$work/run.log" >&2; echo "no reply seen" >&2; exit 1; }
