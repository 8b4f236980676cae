#!/usr/bin/env bash
# What the Slurm job array costs beside running the same users on one
# machine: on the cluster of tests/slurm (4 slurmd nodes in network
# namespaces, the demo site in another), the array of 4 tasks x 2 users and
# the gather after it, submitted with sbatch; then the same 8 users as plain
# quenda processes in one directory on one node, and quenda-report over
# them. Both with no pauses (what the scheduler adds, alone) and with the
# fixed pauses (a run as users run it). Prints the wall times and their
# ratio, and how long the cluster takes to come up and go down.
#
#   bench/slurm_cycle.sh [BUILD_DIR, default build] [ROUNDS, default 3]
#
# Root only (network namespaces, the daemons); skipped without.
set -euo pipefail
skip() {
  echo "slurm_cycle: skipped: $*"
  exit 0
}
die() {
  echo "slurm_cycle: $*" >&2
  exit 1
}
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
rounds=${2:-3}
nodes=4
per_task=2
iterations=2
# shellcheck source=tests/netns.sh
source "$src/tests/netns.sh"
# shellcheck source=tests/slurm/slurm.sh
source "$src/tests/slurm/slurm.sh"
slurm_check

elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quenda-slurm-bench.XXXXXX")
cleanup() {
  local started
  set +e
  started=$(now)
  netns_cleanup
  wait 2>/dev/null
  echo "down: $(since "$started") s"
  rm -rf -- "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

started=$(now)
slurm_up "qslurmb$$" 10.215.0 "$nodes" "$build" "$tmp"
echo "up: $(since "$started") s (munged, slurmctld, $nodes slurmd nodes, the site)"

workspace=$tmp/workspace
mkdir -p "$workspace" "$tmp/shared"
printf '%s\n' "home,$netns_site_url/" "catalogue,$netns_site_url/catalogue" >"$workspace/tests.txt"
# shellcheck disable=SC2016  # expanded by the inner shell
on n0 bash -c 'cd "$1" && exec "$2" tests.txt 0' _ "$workspace" "$build/bin/quenda" >"$tmp/record.log" 2>&1 ||
  die "recording failed: $(cat "$tmp/record.log")"
rm -f "$workspace/TestResults.txt"
export QUENDA_DEPLOY=$src/deploy QUENDA_BIN=$build/bin/quenda QUENDA_REPORT_BIN=$build/bin/quenda-report
export QUENDA_USERS_PER_POD=$per_task QUENDA_ITERATIONS=$iterations QUENDA_WORKSPACE=tests.txt
export QUENDA_WORKSPACE_DIR=$workspace QUENDA_SHARED=$tmp/shared

# One cycle on the cluster: the array, then the gather; its wall time.
array_cycle() {
  local run=$1 array gather started
  started=$(now)
  array=$(QUENDA_RUN=$run slurm_submit --array=0-$((nodes - 1)) -o "$tmp/$run-%a.out" \
    "$src/deploy/slurm/quenda-users.sbatch")
  gather=$(QUENDA_RUN=$run slurm_submit --dependency="afterany:$array" -o "$tmp/$run-gather.out" \
    "$src/deploy/slurm/quenda-gather.sbatch")
  slurm_wait "$gather" 120
  elapsed "$started"
  [ "$(slurm_job_end "$gather")" = "COMPLETED 0:0" ] || die "run $run did not pass: $(cat "$tmp/$run-gather.out")"
}

# The same users on one machine: plain processes in one directory, then the
# report.
plain_run() {
  local run=$1 started
  mkdir -p "$tmp/$run"
  cp "$workspace"/* "$tmp/$run/"
  started=$(now)
  # shellcheck disable=SC2016  # expanded by the inner shell
  on n0 bash -c '
    cd "$1" || exit 2
    for ((user = 0; user < $2; user++)); do "$3" $4 -- tests.txt 1 "$5" "$user" >/dev/null 2>&1 & done
    wait
    exec "$6" --check --workspace tests.txt --iterations "$5" . >report.txt 2>&1' \
    _ "$tmp/$run" $((nodes * per_task)) "$QUENDA_BIN" "$QUENDA_OPTIONS" "$iterations" "$QUENDA_REPORT_BIN" ||
    die "run $run did not pass: $(cat "$tmp/$run/report.txt")"
  elapsed "$started"
}

for options in --pauses=none --pauses=fixed; do
  export QUENDA_OPTIONS=$options
  for ((round = 1; round <= rounds; round++)); do
    name=${options#--pauses=}-$round
    array_s=$(array_cycle "array-$name")
    plain_s=$(plain_run "plain-$name")
    awk -v o="$options" -v a="$array_s" -v p="$plain_s" -v n="$nodes" -v u="$per_task" 'BEGIN {
      printf "%s: %d tasks x %d users as a job array, then the gather: %.2f s; the same %d users on one machine, then the report: %.2f s; ratio %.1f\n",
        o, n, u, a, n * u, p, a / p }'
  done
done
