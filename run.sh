#!/usr/bin/env bash
# Quick start.
#   ./run.sh        set up, build, and run the main job against the virtual armband
#   ./run.sh test   set up, build, and run all tests
set -euo pipefail
cd "$(dirname "$0")"

bash scripts/setup.sh
export JAVA_HOME=${JAVA_HOME:-/usr/lib/jvm/java-17-openjdk-amd64}
cmake --preset default >/dev/null
cmake --build --preset default

case "${1:-demo}" in
  test) bash scripts/test.sh ;;
  demo) bash scripts/demo.sh ;;
  *) echo "usage: $0 [test]" >&2; exit 2 ;;
esac
