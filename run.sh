#!/usr/bin/env bash
# Quick start.
#   ./run.sh        set up, build, and run the main job against the virtual armband
#   ./run.sh test   set up, build, and run all tests
set -euo pipefail
cd "$(dirname "$0")"

bash scripts/setup.sh
export JAVA_HOME=${JAVA_HOME:-/usr/lib/jvm/java-17-openjdk-amd64}
case "${1:-demo}" in
  test | demo) ;;
  *) echo "usage: $0 [test]" >&2; exit 64 ;;
esac
cmake --preset default >/dev/null

# The main job needs the programs and libraries only (and the README's "Using it" block
# the rest of the programs); the tests and benchmarks are built for "test".
programs=(armband-sim bandwizard norvale nvcmd nvhookreg nvmockarmband nvcmdhook
          qlusb5 qlcomm5 qlfirmware5 qlserial24 qlserial25 qlserial26 qlupgrade24 qlupgrade25 qlupgrade26)
case "${1:-demo}" in
  test) cmake --build --preset default && bash scripts/test.sh ;;
  demo) cmake --build --preset default --target "${programs[@]}" && bash scripts/demo.sh ;;
esac
