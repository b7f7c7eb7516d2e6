#!/usr/bin/env bash
# Runs every test of the default build (./run.sh test builds it first).
set -euo pipefail
cd "$(dirname "$0")/.."
ctest --preset default -j2 --timeout 600
