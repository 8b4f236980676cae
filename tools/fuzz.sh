#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for a
# while, all at once; fails when any target finds a crash or a broken promise.
#   tools/fuzz.sh [SECONDS]   (default 30: a third of it, all of it or twice
#                             it for each target, as the table below says)
# Each target starts from its seeds in tests/fuzz/corpus/<target>/ and keeps
# what it finds in build-fuzz/fuzz/corpus/<target>/; a crashing input is saved
# under build-fuzz/fuzz/artifacts/.
set -euo pipefail

seconds=${1:-30}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
work=$build/fuzz
# Each target and its share of SECONDS, by how long it goes on finding new
# coverage from its seeds: over 60 s from the seeds alone, the workspace
# reader, the form coding and the line comparison found none after their
# first 10 s, the reply reader little after 30 s, while the request file, the
# HAR conversion and the report's comparison still found new edges in the
# last 30 s, and the captures over a reply body after 40 s.
shares=(workspace_fuzz:1/3 form_coding_fuzz:1/3 compare_replies_fuzz:1/3 read_reply_fuzz:1/1
  request_file_fuzz:2/1 har_convert_fuzz:2/1 report_compare_fuzz:2/1 capture_fuzz:2/1)
targets=("${shares[@]%%:*}")

"$root/tools/deps.sh" clang-14 libclang-rt-14-dev

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DQUENDA_FUZZ=ON \
  -DQUENDA_WERROR=ON -DQUENDA_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]}"

mkdir -p "$work/artifacts" "$work/logs"
pids=()
for share in "${shares[@]}"; do
  t=${share%%:*}
  fraction=${share#*:}
  time=$((seconds * ${fraction%/*} / ${fraction#*/}))
  [ "$time" -ge 1 ] || time=1
  mkdir -p "$work/corpus/$t"
  "$build/bin/$t" -max_total_time="$time" -print_final_stats=1 -timeout=10 \
    -artifact_prefix="$work/artifacts/$t-" \
    "$work/corpus/$t" "$root/tests/fuzz/corpus/$t" >"$work/logs/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  log=$work/logs/$t.log
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    printf '%-22s ok     %10s executions  %8s exec/s\n' "$t" "${runs:-?}" "${rate:-?}"
  else
    failed=1
    printf '%-22s FAILED (log: %s)\n' "$t" "$log"
    grep -E 'broken promise|ERROR:|runtime error|SUMMARY|Test unit written' "$log" | head -n 20 || true
  fi
done
exit "$failed"
