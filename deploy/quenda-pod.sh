#!/usr/bin/env bash
# The users of one pod of the Indexed Job: users INDEX*U .. INDEX*U+U-1 of the
# run, each a play process of its own, all in one fresh directory, as several
# users on one machine run. When every user has ended, the run files are
# published to the pod's own directory on the shared storage:
#
#   $QUENDA_SHARED/$QUENDA_RUN/pod-INDEX/
#       the workspace file and the expected replies it started from,
#       TestResults.txt, PerformanceMetrics-USER.txt for each user, the
#       actual replies, users.txt ("user N exit S", one line a user) and
#       logs/user-N.log (each user's console output).
#
# The directory appears whole (copied beside it, then renamed), so its presence
# tells the gather step that the pod is done. A pod that is stopped (SIGTERM)
# publishes nothing, so that its replacement can run the same users afresh.
# Two starts of one task (QUENDA_TASK_ID) publish once: the first to rename
# its copy into place wins, and a later start finds it there and ends.
#
# Environment:
#   JOB_COMPLETION_INDEX   the pod's index, set by Kubernetes (required)
#   QUENDA_USERS_PER_POD   U, users in this pod (required)
#   QUENDA_ITERATIONS      replays of each test by each user (required)
#   QUENDA_OPTIONS         quenda options for every user, separated by blanks or
#                          line ends, each one word beginning with "-" (e.g.
#                          "--pauses=none")
#   QUENDA_WORKSPACE       the workspace file name (default tests.txt)
#   QUENDA_WORKSPACE_DIR   where the workspace file and its expected replies
#                          are mounted (default /etc/quenda/workspace)
#   QUENDA_SHARED          the shared storage (default /shared)
#   QUENDA_RUN             the name of this run there (default run)
#   QUENDA_BIN             the quenda program (default: quenda on PATH)
#   QUENDA_TASK_ID         what stays the same when the scheduler starts this
#                          pod's task again (the Slurm job and its index;
#                          optional): kept in task.txt of the published
#                          directory; a start that finds its own task
#                          published there ends with 0 at once
#   TMPDIR                 where the users run before publishing (default /tmp)
#
# Exit status: 0 every user passed through its run (or an earlier start of the
# same task published already); 1 some users failed (they
# are named on stderr; their logs are published); 2 the pod could not start
# or publish; 143 stopped by SIGTERM.
set -u -o pipefail

me='quenda-pod'
# fail, count_of, plain_name: beside this script, in the image as here.
# shellcheck source=deploy/quenda-settings.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/quenda-settings.sh" || exit 2

index=$(count_of JOB_COMPLETION_INDEX 0) || exit 2
per_pod=$(count_of QUENDA_USERS_PER_POD 1) || exit 2
iterations=$(count_of QUENDA_ITERATIONS 1) || exit 2
workspace=${QUENDA_WORKSPACE:-tests.txt}
workspace_dir=${QUENDA_WORKSPACE_DIR:-/etc/quenda/workspace}
shared=${QUENDA_SHARED:-/shared}
run_name=${QUENDA_RUN:-run}
plain_name QUENDA_WORKSPACE "$workspace"
plain_name QUENDA_RUN "$run_name"

# Options are split at blanks and line ends (a YAML block scalar gives one
# line each) and never evaluated; each must be an option, so that nothing in
# them can stand for the workspace or the mode.
options=()
read -r -d '' -a options <<<"${QUENDA_OPTIONS:-}" || true
for option in "${options[@]}"; do
  case $option in
    --) fail "QUENDA_OPTIONS holds '--'; give only options, the pod adds the workspace and mode itself" ;;
    -?*) ;;
    *) fail "QUENDA_OPTIONS holds '$option', which is no option; write options as --name=value" ;;
  esac
done
shown_options=${options[*]}
[ ${#options[@]} -eq 0 ] || options+=(--)

quenda=$(command -v -- "${QUENDA_BIN:-quenda}") ||
  fail "the quenda program '${QUENDA_BIN:-quenda}' is not found (PATH=$PATH)"
[ -f "$workspace_dir/$workspace" ] ||
  fail "the workspace $workspace_dir/$workspace is missing; is the workspace ConfigMap mounted there?"

task_id=${QUENDA_TASK_ID:-}
case $task_id in *[![:print:]]*) fail "QUENDA_TASK_ID holds a line end or a control character; give it one plain line" ;; esac
run_dir=$shared/$run_name
dest=$run_dir/pod-$index

# Whether the pod's directory holds what an earlier start of this very task
# published.
published_by_this_task() {
  [ -n "$task_id" ] && [ -f "$dest/task.txt" ] && [ "$(head -n 1 -- "$dest/task.txt")" = "$task_id" ]
}
if published_by_this_task; then
  printf '%s: pod %s: %s published its run files already, in %s; nothing to run again\n' \
    "$me" "$index" "$task_id" "$dest"
  exit 0
fi
[ ! -e "$dest" ] ||
  fail "$dest already holds the results of an earlier pod; give this run a new QUENDA_RUN, or move that directory away"
# The shared directory is a mount; were it made here, the results would stay
# on this machine, where the gather never finds them.
[ -d "$shared" ] || fail "the shared directory $shared is missing; is the shared storage mounted there?"

first=$((index * per_pod))
last=$((first + per_pod - 1))

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quenda-pod.XXXXXX") || fail "cannot create a directory in ${TMPDIR:-/tmp}"
trap 'rm -rf -- "$scratch"' EXIT
work=$scratch/run
logs=$scratch/logs
mkdir "$work" "$logs" || fail "cannot create directories in $scratch"

# The workspace file and the expected replies, as the ConfigMap holds them;
# the glob leaves out the volume's own "..data" entries.
for file in "$workspace_dir"/*; do
  [ -f "$file" ] || continue
  cp -L -- "$file" "$work/" || fail "cannot copy $file to $work"
done

declare -a pids=()
stopping=0
# shellcheck disable=SC2317  # called by the trap
stop_users() {
  stopping=1
  [ ${#pids[@]} -eq 0 ] || kill -TERM "${pids[@]}" 2>/dev/null
}
trap stop_users TERM INT

printf '%s: pod %s: users %s..%s, %s iterations of %s%s\n' "$me" "$index" "$first" "$last" \
  "$iterations" "$workspace" "${shown_options:+, options $shown_options}"
cd "$work" || fail "cannot enter $work"
# A user run empties TestResults.txt when no other run holds it, so a user
# that ended before the next one started would lose its lines. The pod holds
# the file as a run does until every user has started (the users inherit the
# descriptor, which keeps it held until the last of them ends): every user
# joins and none empties it. The directory is new, so nothing older is kept.
exec {results_lock}>>TestResults.txt || fail "cannot create TestResults.txt in $work"
flock -s "$results_lock" || fail "cannot lock TestResults.txt in $work"
for ((user = first; user <= last && stopping == 0; user++)); do
  "$quenda" "${options[@]}" "$workspace" 1 "$iterations" "$user" >"$logs/user-$user.log" 2>&1 &
  pids+=("$!")
done
exec {results_lock}>&-

declare -a failed=()
declare -A exit_of=()
status_lines=
for ((i = 0; i < ${#pids[@]}; i++)); do
  user=$((first + i))
  pid=${pids[i]}
  while :; do
    wait "$pid"
    status=$?
    # A trapped signal ends `wait` early; the user may still be running.
    if [ "$status" -gt 128 ] && kill -0 "$pid" 2>/dev/null; then continue; fi
    break
  done
  status_lines+="user $user exit $status"$'\n'
  exit_of[$user]=$status
  [ "$status" -eq 0 ] || failed+=("$user")
done
cd / || exit 2

if [ "$stopping" -eq 1 ]; then
  printf '%s: pod %s: stopped; nothing published, the users can be run again\n' "$me" "$index" >&2
  exit 143
fi

# Publish: copy beside the destination, then rename it into place whole. The
# copy's name is its own, so that two starts of one task never share it; the
# rename fails when another start's copy is in place already (a directory
# that holds files is never replaced).
partial=
if ! { mkdir -p -- "$run_dir" &&
  partial=$(mktemp -d -- "$run_dir/.pod-$index.XXXXXX") &&
  chmod --reference="$run_dir" -- "$partial" &&
  cp -R -- "$work/." "$partial" &&
  cp -R -- "$logs" "$partial/logs" &&
  printf '%s' "$status_lines" >"$partial/users.txt" &&
  { [ -z "$task_id" ] || printf '%s\n' "$task_id" >"$partial/task.txt"; } &&
  mv -T -- "$partial" "$dest" 2>"$scratch/publish.err"; }; then
  [ -z "$partial" ] || rm -rf -- "$partial"
  if published_by_this_task; then
    printf '%s: pod %s: another start of %s published first, in %s; this one publishes nothing\n' \
      "$me" "$index" "$task_id" "$dest"
    exit 0
  fi
  fail "cannot publish the run files of pod $index to $dest$( [ ! -s "$scratch/publish.err" ] || printf ': %s' "$(cat "$scratch/publish.err")")"
fi

if [ ${#failed[@]} -gt 0 ]; then
  list=$(printf '%s, ' "${failed[@]}")
  printf '%s: pod %s: %s of %s users failed: %s\n' "$me" "$index" "${#failed[@]}" "$per_pod" "${list%, }" >&2
  # The first few tell what went wrong, each by its own messages (quenda's
  # prefix, or the two texts it prints bare; a progress line that --progress
  # overwrote with a carriage return cut away), else by the end of its log;
  # the rest is in the logs.
  for user in "${failed[@]:0:5}"; do
    log=$dest/logs/user-$user.log
    said=$(sed 's/.*\r//' -- "$log" |
      grep -a -E '^(quenda: |UNKNOWN ERROR!|Oops cant open file for writing)' | head -n 5)
    if [ -n "$said" ]; then
      printf '%s: user %s ended with exit status %s, saying:\n' "$me" "$user" "${exit_of[$user]}" >&2
      printf '%s\n' "$said" | sed 's/^/    /' >&2
    else
      printf '%s: user %s ended with exit status %s; the end of its log:\n' "$me" "$user" "${exit_of[$user]}" >&2
      tail -n 3 -- "$log" | sed 's/^/    /' >&2
    fi
  done
  printf '%s: the run files and every log are in %s\n' "$me" "$dest" >&2
  exit 1
fi
printf '%s: pod %s: all %s users done; run files in %s\n' "$me" "$index" "$per_pod" "$dest"
exit 0
