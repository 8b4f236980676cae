#!/usr/bin/env bash
# The users as a Slurm job array on a real cluster made on this machine: one
# slurmctld and 4 slurmd nodes, each in a network namespace of its own (and
# munged for their credentials), the demo site in another. Every run goes
# through sbatch as docs/cluster.md shows it: the users' array
# (deploy/slurm/quenda-users.sbatch), then the gather after it
# (deploy/slurm/quenda-gather.sbatch, --dependency=afterany). Then what breaks
# across real nodes: a node lost mid-run and one whose slurmd alone died (its
# task requeued and started twice, published once), relative paths and a
# TMPDIR that the node lacks, a shared directory that appears late or never,
# a published directory that the gather's node sees late, and clock skew
# between the nodes in the run files.
#
#   tests/slurm/cluster.sh BUILD_DIR
#
# Prints the cycle's time (up, array and gather, down). QUENDA_SLURM_KEEP=1
# keeps the cluster's files (logs, spool, shared directory) for a look. Needs root, ip netns,
# a cgroup file system (slurmd's) and the Debian packages slurmctld, slurmd,
# slurm-client and munge; exits 77, which ctest counts as skipped, without the
# first three. Everything it starts runs in its namespaces and is stopped by
# process id, and the namespaces deleted, however it ends.
set -euo pipefail

# A deadline of its own, short of ctest's 120 s: ctest ends a test that runs
# over with SIGKILL, which no trap sees, while a TERM here still stops
# every daemon and deletes the namespaces.
if [ -z "${QUENDA_SLURM_DEADLINE:-}" ]; then
  QUENDA_SLURM_DEADLINE=105 exec timeout --signal=TERM 105 bash "$0" "$@"
fi

skip() {
  echo "SKIP: $*"
  exit 77
}
die() {
  echo "slurm cluster: $*" >&2
  exit 1
}

src=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tests/netns.sh
source "$src/tests/netns.sh"
# shellcheck source=tests/slurm/slurm.sh
source "$src/tests/slurm/slurm.sh"
# shellcheck source=tests/checks.sh
source "$src/tests/checks.sh"
build=$(cd "${1:?usage: cluster.sh BUILD_DIR}" && pwd)
nodes=4
per_task=2
iterations=2

slurm_check
for program in bin/demo_server bin/quenda bin/quenda-report bin/libquenda.so; do
  [ -e "$build/$program" ] || die "$build/$program is missing; build the targets demo_server quenda quenda-report quenda_timing"
done

# Slurm's own files: no blank in their path, which slurm.conf cannot quote.
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quenda-slurm.XXXXXX")
up_started=
cleanup() {
  local started
  set +e
  started=$(now)
  netns_cleanup
  wait 2>/dev/null
  [ -z "$up_started" ] || echo "cycle: down in $(since "$started") s (every daemon stopped, the namespaces deleted)"
  if [ "${QUENDA_SLURM_KEEP:-0}" = 1 ]; then
    echo "the cluster's files are kept in $tmp"
  else
    rm -rf -- "$tmp"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

tag=qslurm$$
up_started=$(now)
slurm_up "$tag" 10.214.0 "$nodes" "$build" "$tmp"
site=$netns_site_url
echo "cycle: up in $(since "$up_started") s (munged, slurmctld, $nodes slurmd nodes, the site)"


# The settings every job takes along from sbatch's environment: the programs
# and the deploy directory from the tree that every node sees.
shared="$tmp/shared dir"
mkdir -p "$shared" "$tmp/out"
export QUENDA_DEPLOY=$src/deploy QUENDA_BIN=$build/bin/quenda QUENDA_REPORT_BIN=$build/bin/quenda-report
export QUENDA_USERS_PER_POD=$per_task QUENDA_ITERATIONS=$iterations QUENDA_OPTIONS=--pauses=none
export QUENDA_WORKSPACE=tests.txt QUENDA_SHARED=$shared

# A workspace and its expected replies, recorded from a node.
workspace() {
  local dir="$tmp/$1 workspace"
  shift
  mkdir -p "$dir"
  printf '%s\n' "$@" >"$dir/tests.txt"
  # shellcheck disable=SC2016  # expanded by the inner shell
  on n0 bash -c 'cd "$1" && exec "$2" tests.txt 0' _ "$dir" "$QUENDA_BIN" >"$dir.log" 2>&1 ||
    die "recording $dir failed: $(cat "$dir.log")"
  rm -f "$dir/TestResults.txt"
  printf '%s' "$dir"
}


# The array and the gather, as docs/cluster.md shows them; sets $gather_job.
cycle() {
  local run=$1 dir=$2
  shift 2
  local array
  array=$(QUENDA_RUN=$run QUENDA_WORKSPACE_DIR=$dir slurm_submit --array=0-$((nodes - 1)) \
    -o "$tmp/out/$run-%a.out" "$@" "$src/deploy/slurm/quenda-users.sbatch")
  gather_job=$(QUENDA_RUN=$run QUENDA_WORKSPACE_DIR=$dir slurm_submit --dependency="afterany:$array" \
    -o "$tmp/out/$run-gather.out" "$src/deploy/slurm/quenda-gather.sbatch")
  slurm_wait "$gather_job" 90
}

# What every task published: its users with every replay of every test once.
check_published() {
  local run=$1 i n user first dir expected actual
  shift
  local -a tests=("$@")
  for ((i = 0; i < nodes; i++)); do
    dir=$shared/$run/pod-$i
    first=$((i * per_task))
    expected=$(for ((user = first; user < first + per_task; user++)); do echo "user $user exit 0"; done)
    check "run $run: pod-$i is published, users $first..$((first + per_task - 1)) passed" \
      same "$(cat "$dir/users.txt" 2>/dev/null)" "$expected"
    expected=$(for test in "${tests[@]}"; do
      for ((n = 1; n <= iterations; n++)); do echo "tests.txt$test ,$n"; done; done | sort)
    for ((user = first; user < first + per_task; user++)); do
      actual=$(sed -n 's/^\(tests\.txt[a-z]* ,[0-9]*\) - [0-9][0-9]*$/\1/p' \
        "$dir/PerformanceMetrics-$user.txt" 2>/dev/null | sort)
      check "run $run: user $user has each replay once" same "$actual" "$expected"
    done
  done
  check "run $run: no copy left beside the published directories" \
    same "$(cd "$shared/$run" && shopt -s nullglob dotglob && printf '%s\n' .pod-*)" ""
}

# The node each task ran on, one a line in task order, from what the array's
# script said (SLURMD_NODENAME).
nodes_of() {
  local run=$1 i
  for ((i = 0; i < nodes; i++)); do
    sed -n 's/^quenda-users: task [0-9]* on node \([^ ,]*\).*/\1/p' "$tmp/out/$run-$i.out" 2>/dev/null | head -n 1
  done
}

# 1. A page that changed since recording, 4 nodes x 2 users: the gather job
# fails with the news page's changed lines, and each task ran on a node of
# its own.
changed=$(workspace changed "home,$site/" "news,$site/news")
started=$(now)
cycle changed "$changed"
echo "cycle: array and gather of $nodes tasks x $per_task users in $(since "$started") s"
check_published changed home news
check "run changed: the gather job failed with the verdict's 1 ($(slurm_job_end "$gather_job"))" \
  same "$(slurm_job_end "$gather_job")" "FAILED 1:0"
verdict=$shared/changed/verdict/verdict.txt
check "run changed: verdict.txt says FAILED" same "$(head -n 1 "$verdict" 2>/dev/null)" FAILED
check "run changed: the verdict names the news page as changed" \
  grep -q -x -F '  1 test with changed lines: tests.txtnews' "$verdict"
check "run changed: junit.xml holds the news page's changed line" \
  grep -q -F 'You are visitor' "$shared/changed/verdict/junit.xml"
lines=$(cat "$shared"/changed/pod-*/TestResults.txt 2>/dev/null | grep -c '^tests\.txtnews,  Failed,<p>You are visitor [0-9]*\.</p>$' || true)
check "run changed: every news replay gave its results line ($lines of $((nodes * per_task * iterations)))" \
  [ "$lines" -eq $((nodes * per_task * iterations)) ]
ran_on=$(nodes_of changed)
check "run changed: each task ran on a node of its own ($(printf '%s' "$ran_on" | tr '\n' ' '))" \
  same "$(printf '%s\n' "$ran_on" | sort -u | grep -c .)" "$nodes"
check "run changed: the gather counted the array's tasks" \
  grep -q "^quenda-gather: job array [0-9]*: $nodes tasks$" "$tmp/out/changed-gather.out"

# 2. Pages as recorded: the gather job completes with 0 and PASSED.
unchanged=$(workspace unchanged "home,$site/" "catalogue,$site/catalogue")
cycle unchanged "$unchanged"
check_published unchanged home catalogue
check "run unchanged: the gather job completed ($(slurm_job_end "$gather_job"))" \
  same "$(slurm_job_end "$gather_job")" "COMPLETED 0:0"
check "run unchanged: verdict.txt says PASSED" \
  same "$(head -n 1 "$shared/unchanged/verdict/verdict.txt" 2>/dev/null)" PASSED

# 2b. A published directory that the gather's node sees late (a file
# system's cache of another node's rename): the gather waits for it.
cp -R "$shared/unchanged" "$shared/seen-late"
rm -rf "$shared/seen-late/verdict"
mv "$shared/seen-late/pod-3" "$tmp/pod-3 aside"
seen_late=$(QUENDA_RUN=seen-late QUENDA_WORKSPACE_DIR=$unchanged QUENDA_PODS=$nodes \
  slurm_submit -o "$tmp/out/seen-late.out" "$src/deploy/slurm/quenda-gather.sbatch")
for _ in $(seq 100); do grep -q -s 'published; waiting$' "$tmp/out/seen-late.out" && break; sleep 0.05; done
mv "$tmp/pod-3 aside" "$shared/seen-late/pod-3"
slurm_wait "$seen_late"
check "a pod's directory seen late: the gather waited for it and passed ($(slurm_job_end "$seen_late"))" \
  same "$(slurm_job_end "$seen_late")|$(head -n 1 "$shared/seen-late/verdict/verdict.txt" 2>/dev/null)" \
  "COMPLETED 0:0|PASSED"
check "the gather said that it waited" grep -q '^quenda-gather: 3 of 4 pods of run seen-late published; waiting$' \
  "$tmp/out/seen-late.out"

# 3. Clock skew between nodes: their files' times an hour apart change no
# figure and no verdict; durations are each node's own monotonic spans.
cp -R "$shared/unchanged" "$shared/skewed"
rm -rf "$shared/skewed/verdict"
touch -d '+1 hour' "$shared/skewed/pod-1"/*
touch -d '-1 hour' "$shared/skewed/pod-2"/*
status=0
QUENDA_RUN=skewed QUENDA_WORKSPACE_DIR=$unchanged QUENDA_PODS=$nodes \
  "$src/deploy/quenda-gather.sh" >"$tmp/skewed.out" 2>&1 || status=$?
check "clock skew: the verdict still passes (exit $status)" \
  same "$(head -n 1 "$shared/skewed/verdict/verdict.txt" 2>/dev/null)|$status" "PASSED|0"
check "clock skew: the same figures as without it" \
  same "$(sed '2d; /^Wrote /d' "$shared/skewed/verdict/verdict.txt")" \
  "$(sed '2d; /^Wrote /d' "$shared/unchanged/verdict/verdict.txt")"

# 4. Nodes lost mid-run: n-A loses only its slurmd (its task carries on), n-B
# everything on it (a machine gone). Slurm requeues both tasks on the nodes
# left; the task that then runs twice publishes once, and the verdict holds
# every user's every replay. The users of a first start take 15 s longer, so
# that the nodes are found lost while they run (in 9 s, with the timeouts above).
cat >"$tmp/slow-quenda" <<SLOW
#!/usr/bin/env bash
[ -n "\${SLURM_RESTART_COUNT:-}" ] || sleep 15
exec "$QUENDA_BIN" "\$@"
SLOW
chmod +x "$tmp/slow-quenda"
started=$(now)
array=$(QUENDA_RUN=requeue QUENDA_WORKSPACE_DIR=$unchanged QUENDA_BIN=$tmp/slow-quenda \
  slurm_submit --array=0-$((nodes - 1)) --open-mode=append -o "$tmp/out/requeue-%a.out" \
  "$src/deploy/slurm/quenda-users.sbatch")
gather_job=$(QUENDA_RUN=requeue QUENDA_WORKSPACE_DIR=$unchanged \
  slurm_submit --dependency="afterany:$array" -o "$tmp/out/requeue-gather.out" "$src/deploy/slurm/quenda-gather.sbatch")
for _ in $(seq 200); do
  [ "$(grep -l -s '^quenda-pod: pod' "$tmp"/out/requeue-[01].out | wc -l)" -eq 2 ] && break
  sleep 0.05
done
node_a=$(sed -n 's/^quenda-users: task 0 on node \([^ ,]*\).*/\1/p' "$tmp/out/requeue-0.out")
node_b=$(sed -n 's/^quenda-users: task 1 on node \([^ ,]*\).*/\1/p' "$tmp/out/requeue-1.out")
if [ -z "$node_a" ] || [ -z "$node_b" ]; then die "tasks 0 and 1 did not start: $(on ctl squeue)"; fi
# Each slurmd is a child of this shell: reaped here, so that bash does not
# report it killed.
{
  kill -KILL "${slurmd_pid[${node_a#n}]}"
  for pid in $(netns_pids "$tag-$node_b"); do kill -KILL "$pid" || true; done
  wait "${slurmd_pid[${node_a#n}]}" "${slurmd_pid[${node_b#n}]}" || true
} 2>/dev/null
# Slurm holds a requeued task for two minutes before it starts it again;
# released at once here, as `scontrol update` does on a cluster.
released=0
for _ in $(seq 300); do
  for task in 0 1; do
    if [ "$((released & (1 << task)))" -eq 0 ] &&
       on ctl scontrol show job --oneliner "${array}_$task" 2>/dev/null | grep -q 'Restarts=[1-9]'; then
      on ctl scontrol update JobId="${array}_$task" StartTime=now >/dev/null
      released=$((released | (1 << task)))
    fi
  done
  [ "$released" -eq 3 ] && break
  sleep 0.1
done
check "requeue: both tasks of the lost nodes were requeued" [ "$released" -eq 3 ]
slurm_wait "$gather_job" 60
echo "requeue: 2 of $nodes nodes lost, the verdict after $(since "$started") s"
check_published requeue home catalogue
check "requeue: the gather job completed ($(slurm_job_end "$gather_job"))" \
  same "$(slurm_job_end "$gather_job")" "COMPLETED 0:0"
check "requeue: verdict.txt says PASSED" \
  same "$(head -n 1 "$shared/requeue/verdict/verdict.txt" 2>/dev/null)" PASSED
check "requeue: the lost node's task started again on another node" \
  grep -q "^quenda-users: task 1 on node [^ ]*, start 2$" "$tmp/out/requeue-1.out"
# The first start of task 0 carries on where its slurmd died, and ends after
# the second: one of the two publishes, the other says why it does not.
for _ in $(seq 150); do
  [ "$(grep -c -E '^quenda-pod: pod 0: (all|.*slurm job)' "$tmp/out/requeue-0.out")" -ge 2 ] && break
  sleep 0.1
done
check "requeue: task 0 ran twice and published once ($(grep '^quenda-pod: pod 0: [a-z]' "$tmp/out/requeue-0.out" | tr '\n' '|'))" \
  same "$(grep -c '^quenda-pod: pod 0: all 2 users done' "$tmp/out/requeue-0.out")|$(grep -c -E \
    '^quenda-pod: pod 0: (slurm job [0-9]+ task 0 published its run files already|another start of slurm job [0-9]+ task 0 published first)' \
    "$tmp/out/requeue-0.out")" "1|1"
check "requeue: each published directory names its task" \
  same "$(cat "$shared/requeue/pod-0/task.txt" 2>/dev/null)" "slurm job $array task 0"

# 5. Paths that differ per node: the task starts in / (--chdir), its
# settings name directories relative to where sbatch ran, and the TMPDIR it
# takes along exists only on the submitting machine. The shared directory
# appears 2 s after the task started; another never does.
mkdir -p "$tmp/submit"
cp -R "$unchanged/." "$tmp/submit/workspace"
# shellcheck disable=SC2016  # expanded by the inner shell
late=$(cd "$tmp/submit" && QUENDA_RUN=late QUENDA_WORKSPACE_DIR=workspace QUENDA_SHARED='late shared' \
  TMPDIR=/nonexistent/tmp slurm_submit --array=0-0 --chdir=/ -o "$tmp/out/late.out" \
  "$src/deploy/slurm/quenda-users.sbatch")
for _ in $(seq 300); do grep -q -s 'waiting for the shared directory' "$tmp/out/late.out" && break; sleep 0.05; done
sleep 1
mkdir "$tmp/submit/late shared"
never=$(QUENDA_RUN=never QUENDA_WORKSPACE_DIR=$unchanged QUENDA_SHARED="$tmp/never" QUENDA_SHARED_TIMEOUT=1 \
  slurm_submit --array=0-0 -o "$tmp/out/never.out" "$src/deploy/slurm/quenda-users.sbatch")
slurm_wait "$late"
slurm_wait "$never"
check "late shared directory: the task said that it waits for it" \
  grep -q "^quenda-users: waiting for the shared directory $tmp/submit/late shared on node n[0-9]\$" "$tmp/out/late.out"
check "late shared directory: the task waited for it and completed ($(slurm_job_end "$late"))" \
  same "$(slurm_job_end "$late")" "COMPLETED 0:0"
check "late shared directory: published there, with relative paths taken from the slurm_submit directory" \
  same "$(cat "$tmp/submit/late shared/late/pod-0/users.txt" 2>/dev/null)" "$(printf 'user 0 exit 0\nuser 1 exit 0')"
check "a shared directory that never appears: the task fails with 2 ($(slurm_job_end "$never"))" \
  same "$(slurm_job_end "$never")" "FAILED 2:0"
check "it names the directory and the node" \
  grep -q "the shared directory $tmp/never is not on node n[0-9] after 1 s" "$tmp/out/never.out"
check "it made no directory in its place" [ ! -e "$tmp/never" ]

echo "slurm cluster: $checks checks, $failures failed"
[ "$failures" -eq 0 ]
