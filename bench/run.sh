#!/usr/bin/env bash
# Runs every benchmark of a build and prints their figures:
#   bench/run.sh [build directory, default build]
set -euo pipefail
build=${1:-build}
found=0
for b in "$build"/bin/*_bench; do
  [ -x "$b" ] || continue
  found=1
  echo "== $(basename "$b")"
  "$b"
done
[ "$found" -eq 1 ] || { echo "no benchmarks in $build/bin; build them first" >&2; exit 1; }
