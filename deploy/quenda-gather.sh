#!/usr/bin/env bash
# One verdict for a whole run on several pods: waits until every pod of the
# run has published its directory, then runs quenda-report over all of them
# and writes what it found to
#
#   $QUENDA_SHARED/$QUENDA_RUN/verdict/
#       verdict.txt    PASSED, FAILED or ERROR on its first line, then why:
#                      pods that never published, users that failed, and
#                      quenda-report's table
#       junit.xml      quenda-report --junit
#       summary.json   quenda-report --json
#
# Environment:
#   QUENDA_PODS            how many pods the run has: the Job's completions (required)
#   QUENDA_ITERATIONS      replays of each test by each user (required)
#   QUENDA_WORKSPACE       the workspace file name (default tests.txt)
#   QUENDA_WORKSPACE_DIR   where it is mounted (default /etc/quenda/workspace)
#   QUENDA_IGNORE_FILE     a file of masks for dynamic content, by name in the
#                          workspace directory (optional)
#   QUENDA_SHARED          the shared storage (default /shared)
#   QUENDA_RUN             the name of the run there (default run)
#   QUENDA_GATHER_TIMEOUT  seconds to wait for pods still running (default 0:
#                          judge at once what is there)
#   QUENDA_REPORT_BIN      the quenda-report program (default: on PATH)
#
# Exit status, as quenda-report's: 0 passed; 1 a failure found (a changed
# line, a missing replay, a failed user, a pod that never published); 2 the
# run files cannot be read.
set -u -o pipefail

me='quenda-gather'
# fail, count_of, plain_name: beside this script, in the image as here.
# shellcheck source=deploy/quenda-settings.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/quenda-settings.sh" || exit 2

absolute() {
  case $1 in
    /*) printf '%s' "$1" ;;
    *) printf '%s/%s' "$PWD" "$1" ;;
  esac
}

pods=$(count_of QUENDA_PODS 1) || exit 2
iterations=$(count_of QUENDA_ITERATIONS 1) || exit 2
timeout=0
[ -z "${QUENDA_GATHER_TIMEOUT:-}" ] || timeout=$(count_of QUENDA_GATHER_TIMEOUT 0) || exit 2
workspace=${QUENDA_WORKSPACE:-tests.txt}
workspace_dir=$(absolute "${QUENDA_WORKSPACE_DIR:-/etc/quenda/workspace}")
run_name=${QUENDA_RUN:-run}
plain_name QUENDA_WORKSPACE "$workspace"
plain_name QUENDA_RUN "$run_name"
[ -z "${QUENDA_IGNORE_FILE:-}" ] || plain_name QUENDA_IGNORE_FILE "$QUENDA_IGNORE_FILE"
report=$(command -v -- "${QUENDA_REPORT_BIN:-quenda-report}") ||
  fail "the quenda-report program '${QUENDA_REPORT_BIN:-quenda-report}' is not found (PATH=$PATH)"
[ -f "$workspace_dir/$workspace" ] ||
  fail "the workspace $workspace_dir/$workspace is missing; is the workspace ConfigMap mounted there?"

run_dir=$(absolute "${QUENDA_SHARED:-/shared}")/$run_name
verdict_dir=$run_dir/verdict

missing_pods() {
  local i
  for ((i = 0; i < pods; i++)); do
    [ -d "$run_dir/pod-$i" ] || printf '%s\n' "$i"
  done
}

waited=0
while missing=$(missing_pods) && [ -n "$missing" ] && [ "$waited" -lt "$timeout" ]; do
  if [ $((waited % 60)) -eq 0 ]; then
    printf '%s: %s of %s pods of run %s published; waiting\n' "$me" \
      "$((pods - $(printf '%s\n' "$missing" | wc -l)))" "$pods" "$run_name"
  fi
  sleep 1
  waited=$((waited + 1))
done

declare -a run_dirs=() missing_list=() failed_users=()
for ((i = 0; i < pods; i++)); do
  dir=$run_dir/pod-$i
  if [ ! -d "$dir" ]; then
    missing_list+=("pod-$i")
    continue
  fi
  run_dirs+=("$dir")
  if [ ! -f "$dir/users.txt" ]; then
    failed_users+=("pod-$i: no users.txt")
    continue
  fi
  while read -r _ user _ status; do
    [ "$status" = 0 ] || failed_users+=("user $user (exit $status, see pod-$i/logs/user-$user.log)")
  done <"$dir/users.txt"
done

mkdir -p -- "$verdict_dir" || fail "cannot create $verdict_dir"
# Nothing of an earlier gather may pass for this one's.
rm -f -- "$verdict_dir/verdict.txt" "$verdict_dir/junit.xml" "$verdict_dir/summary.json"
report_out=$verdict_dir/.report.txt
declare -a report_args=(--check --workspace "$workspace" --iterations "$iterations"
  --junit "$verdict_dir/junit.xml" --json "$verdict_dir/summary.json")
[ -z "${QUENDA_IGNORE_FILE:-}" ] || report_args+=(--ignore-file "$QUENDA_IGNORE_FILE")

if [ ${#run_dirs[@]} -eq 0 ]; then
  report_status=2
  printf 'no pod of run %s published its run files\n' "$run_name" >"$report_out"
else
  # From the workspace directory, so that the workspace is named as the users
  # named it and its tests are keyed as in their run files.
  (cd "$workspace_dir" && exec "$report" "${report_args[@]}" "${run_dirs[@]}") >"$report_out" 2>&1
  report_status=$?
fi

if [ "$report_status" -ne 0 ] && [ "$report_status" -ne 1 ]; then
  verdict=ERROR
  status=2
elif [ "$report_status" -eq 1 ] || [ ${#missing_list[@]} -gt 0 ] || [ ${#failed_users[@]} -gt 0 ]; then
  verdict=FAILED
  status=1
else
  verdict=PASSED
  status=0
fi

verdict_text() {
  printf '%s\n' "$verdict"
  printf 'run %s: %s of %s pods published, %s iterations\n' "$run_name" "${#run_dirs[@]}" "$pods" "$iterations"
  for pod in "${missing_list[@]}"; do printf 'never published: %s\n' "$pod"; done
  for user in "${failed_users[@]}"; do printf 'failed: %s\n' "$user"; done
  printf 'quenda-report exit status %s:\n' "$report_status"
  cat -- "$report_out"
}
# Written beside its place and renamed, so that a reader sees all of it or none.
verdict_text >"$verdict_dir/.verdict.txt" || fail "cannot write $verdict_dir/.verdict.txt"
mv -f -- "$verdict_dir/.verdict.txt" "$verdict_dir/verdict.txt" || fail "cannot write $verdict_dir/verdict.txt"
rm -f -- "$report_out"

cat -- "$verdict_dir/verdict.txt"
printf '%s: %s; verdict, junit.xml and summary.json in %s\n' "$me" "$verdict" "$verdict_dir" >&2
exit "$status"
