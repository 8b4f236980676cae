#!/usr/bin/env bash
#SBATCH --job-name=quenda-users
#SBATCH --requeue
# One task of the users' job array: the users of its index run exactly as one
# pod of the Kubernetes Indexed Job runs them (deploy/quenda-pod.sh), the
# index taken from SLURM_ARRAY_TASK_ID, and their run files published into
# the run's directory in the shared directory that every node mounts.
#
#   pods=4
#   sbatch --parsable --array=0-$((pods - 1)) deploy/slurm/quenda-users.sbatch
#
# Settings, from the environment that sbatch takes along (docs/cluster.md):
# those of quenda-pod (QUENDA_USERS_PER_POD, QUENDA_ITERATIONS,
# QUENDA_OPTIONS, QUENDA_WORKSPACE, QUENDA_WORKSPACE_DIR, QUENDA_SHARED,
# QUENDA_RUN, QUENDA_BIN), and
#   QUENDA_DEPLOY          the directory that holds quenda-pod.sh and
#                          quenda-settings.sh (default: quenda-pod on PATH,
#                          as in the image)
#   QUENDA_SHARED_TIMEOUT  seconds to wait for the shared and the workspace
#                          directory to appear on the node (default 120)
#
# What differs from a pod, and why:
# - Slurm runs a copy of this script from the node's spool directory, so its
#   own path names nothing beside it: quenda-pod is found by QUENDA_DEPLOY.
# - A relative path in the settings is taken from the directory sbatch ran
#   in (SLURM_SUBMIT_DIR), on every node alike, not from wherever the task
#   happens to start. (A TMPDIR that the submitting machine exported but the
#   node lacks, slurmstepd replaces with /tmp itself.)
# - A shared directory mounted on first use, or late after the node's start,
#   is waited for; it is never created here, since a directory made on the
#   node's own disk would hide the results from the gather.
# - A task that Slurm starts again (a node lost, its slurmd gone) carries the
#   job's identity: when an earlier start of it has published already, it
#   publishes nothing again and ends with 0.
set -u -o pipefail

me=quenda-users
say() { printf '%s: %s\n' "$me" "$*" >&2; }
fail() {
  say "$*"
  exit 2
}

[ -n "${SLURM_ARRAY_TASK_ID:-}" ] ||
  fail "SLURM_ARRAY_TASK_ID is not set; submit this script as a job array (sbatch --array=0-N)"
[ "${SLURM_ARRAY_TASK_MIN:-0}" = 0 ] ||
  fail "the array starts at ${SLURM_ARRAY_TASK_MIN}; number it from 0 (--array=0-N), as the gather counts the pods"
node=${SLURMD_NODENAME:-$(hostname)}
submit_dir=${SLURM_SUBMIT_DIR:-$PWD}
say "task $SLURM_ARRAY_TASK_ID on node $node${SLURM_RESTART_COUNT:+, start $((SLURM_RESTART_COUNT + 1))}"

# A path from the settings as every node reads it.
from_submit_dir() {
  case $1 in
    /*) printf '%s' "$1" ;;
    *) printf '%s/%s' "$submit_dir" "$1" ;;
  esac
}
export QUENDA_WORKSPACE_DIR QUENDA_SHARED
QUENDA_WORKSPACE_DIR=$(from_submit_dir "${QUENDA_WORKSPACE_DIR:-/etc/quenda/workspace}")
QUENDA_SHARED=$(from_submit_dir "${QUENDA_SHARED:-/shared}")
case ${QUENDA_BIN:-} in
  */*) QUENDA_BIN=$(from_submit_dir "$QUENDA_BIN") ;;
esac

# The directories every node shares: there before anything starts.
wait_for_directory() {
  local what=$1 dir=$2 timeout=$3 waited=0
  until [ -d "$dir" ]; do
    [ "$waited" -lt "$timeout" ] ||
      fail "the $what $dir is not on node $node after $timeout s; is it mounted there?"
    [ "$waited" -gt 0 ] || say "waiting for the $what $dir on node $node"
    sleep 1
    waited=$((waited + 1))
  done
}
timeout=${QUENDA_SHARED_TIMEOUT:-120}
case $timeout in '' | *[!0-9]*) fail "QUENDA_SHARED_TIMEOUT is '$timeout'; it should be a whole number of seconds" ;; esac
wait_for_directory 'shared directory' "$QUENDA_SHARED" "$timeout"
wait_for_directory 'workspace directory' "$QUENDA_WORKSPACE_DIR" "$timeout"

if [ -n "${QUENDA_DEPLOY:-}" ]; then
  pod=$(from_submit_dir "$QUENDA_DEPLOY")/quenda-pod.sh
  [ -f "$pod" ] || fail "$pod is not on node $node; QUENDA_DEPLOY should name the deploy directory as every node sees it"
else
  pod=$(command -v quenda-pod) ||
    fail "quenda-pod is not on PATH on node $node; set QUENDA_DEPLOY to the directory of quenda-pod.sh"
fi

export JOB_COMPLETION_INDEX=$SLURM_ARRAY_TASK_ID
export QUENDA_TASK_ID="slurm job ${SLURM_ARRAY_JOB_ID:-${SLURM_JOB_ID:-}} task $SLURM_ARRAY_TASK_ID"
exec bash -- "$pod"
