#!/usr/bin/env bash
#SBATCH --job-name=quenda-gather
# One verdict for the users' job array, once all of its tasks have ended:
# deploy/quenda-gather.sh over the directories they published, the pods
# counted from the array's size. The job's exit status is the verdict's
# (0 passed, 1 failed, 2 the run files could not be read), so that
# `scontrol show job`, `sacct` and a job that depends on it see it.
#
#   array=$(sbatch --parsable --array=0-3 deploy/slurm/quenda-users.sbatch)
#   sbatch --dependency=afterany:$array deploy/slurm/quenda-gather.sbatch
#
# Settings, from the environment that sbatch takes along: those of
# quenda-gather (QUENDA_ITERATIONS, QUENDA_WORKSPACE, QUENDA_WORKSPACE_DIR,
# QUENDA_IGNORE_FILE, QUENDA_SHARED, QUENDA_RUN, QUENDA_GATHER_TIMEOUT,
# QUENDA_REPORT_BIN), QUENDA_DEPLOY and QUENDA_SHARED_TIMEOUT as for the
# users, and QUENDA_PODS, which the array's size gives when it is not set:
# the array is the job named by --dependency. QUENDA_GATHER_TIMEOUT is 60
# unless set: the tasks have ended when the gather starts, but a directory
# that another node renamed into place a moment ago may not show here yet (an
# NFS client caches what a directory holds, and that a name is not in it, for
# up to acdirmax, 60 s by default).
set -u -o pipefail

me=quenda-gather
say() { printf '%s: %s\n' "$me" "$*" >&2; }
fail() {
  say "$*"
  exit 2
}
node=${SLURMD_NODENAME:-$(hostname)}
submit_dir=${SLURM_SUBMIT_DIR:-$PWD}
from_submit_dir() {
  case $1 in
    /*) printf '%s' "$1" ;;
    *) printf '%s/%s' "$submit_dir" "$1" ;;
  esac
}
export QUENDA_WORKSPACE_DIR QUENDA_SHARED
QUENDA_WORKSPACE_DIR=$(from_submit_dir "${QUENDA_WORKSPACE_DIR:-/etc/quenda/workspace}")
QUENDA_SHARED=$(from_submit_dir "${QUENDA_SHARED:-/shared}")
case ${QUENDA_REPORT_BIN:-} in
  */*) QUENDA_REPORT_BIN=$(from_submit_dir "$QUENDA_REPORT_BIN") ;;
esac

# The pods: the array's tasks, numbered from 0. Its tasks have ended, and
# slurmctld still knows them for MinJobAge (300 s unless configured).
if [ -z "${QUENDA_PODS:-}" ]; then
  array=${SLURM_JOB_DEPENDENCY:-}
  array=${array#*:}
  array=${array%%[!0-9]*}
  [ -n "$array" ] ||
    fail "QUENDA_PODS is not set and no job array is named by --dependency; submit with --dependency=afterany:ARRAY_JOB_ID or set QUENDA_PODS"
  tasks=$(scontrol show job --oneliner "$array" 2>&1) ||
    fail "QUENDA_PODS is not set and slurmctld cannot tell the size of job array $array: $tasks"
  # Each task's line holds ArrayTaskId=N; a part not yet split holds a range
  # such as 0-3 or 4,6-7 (with %LIMIT after it).
  QUENDA_PODS=$(printf '%s\n' "$tasks" | sed -n 's/.* ArrayTaskId=\([0-9,-]*\).*/\1/p' | tr ',' '\n' |
    awk -F- 'NF && $NF + 1 > pods { pods = $NF + 1 } END { if (pods) print pods }')
  [ -n "$QUENDA_PODS" ] || fail "job $array is no job array; set QUENDA_PODS to the number of tasks"
  export QUENDA_PODS
  say "job array $array: $QUENDA_PODS tasks"
fi

export QUENDA_GATHER_TIMEOUT=${QUENDA_GATHER_TIMEOUT:-60}

timeout=${QUENDA_SHARED_TIMEOUT:-120}
case $timeout in '' | *[!0-9]*) fail "QUENDA_SHARED_TIMEOUT is '$timeout'; it should be a whole number of seconds" ;; esac
waited=0
until [ -d "$QUENDA_SHARED" ]; do
  [ "$waited" -lt "$timeout" ] || fail "the shared directory $QUENDA_SHARED is not on node $node after $timeout s; is it mounted there?"
  sleep 1
  waited=$((waited + 1))
done

if [ -n "${QUENDA_DEPLOY:-}" ]; then
  gather=$(from_submit_dir "$QUENDA_DEPLOY")/quenda-gather.sh
  [ -f "$gather" ] || fail "$gather is not on node $node; QUENDA_DEPLOY should name the deploy directory as every node sees it"
else
  gather=$(command -v quenda-gather) ||
    fail "quenda-gather is not on PATH on node $node; set QUENDA_DEPLOY to the directory of quenda-gather.sh"
fi
exec bash -- "$gather"
