# shellcheck shell=bash
# A Slurm cluster made on this machine, for the tests and benchmarks of the
# users as a job array: one slurmctld and N slurmd nodes, each in a network
# namespace of its own (tests/netns.sh, sourced first), munged for their
# credentials, and the demo site in the bridge's namespace. Sourced; the
# sourcing script defines skip and die and calls netns_cleanup on every exit,
# which stops every daemon, since all of them run in the namespaces.
#
#   slurm_check                 skips without root, ip or a cgroup file
#                               system, and without the Slurm packages
#                               unless they are required
#   slurm_up TAG NET N BUILD DIR
#                               the cluster: namespaces TAG-ctl and TAG-n0 ..
#                               TAG-nN-1 on NET, its files in DIR; sets
#                               SLURM_CONF (exported), slurmd_pid (each
#                               node's slurmd) and netns_site_url
#   on NAME COMMAND ...         COMMAND in namespace TAG-NAME's network
#   slurm_submit SBATCH_ARGS ...
#                               sbatch on the controller's machine; prints
#                               the job id
#   slurm_wait JOB [LIMIT]      until the job (every task of an array) has
#                               left the queue; dies after LIMIT s (60)
#   slurm_job_end JOB           a finished job's state and exit code, such as
#                               "COMPLETED 0:0"
#   now, since START            a time, and the seconds since it (0.1 s)
slurm_tag=
# shellcheck disable=SC2034  # read by the sourcing script
declare -a slurmd_pid=()

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

slurm_check() {
  local program
  [ "$(id -u)" -eq 0 ] || skip "the cluster needs root for its network namespaces (ip netns) and daemons"
  command -v ip >/dev/null || skip "ip (Debian package iproute2) is not installed"
  # slurmd sets up its cgroup plugin even with proctrack/linuxproc.
  grep -q -E '^[^ ]+ /sys/fs/cgroup[^ ]* cgroup2? ' /proc/mounts ||
    skip "no cgroup file system is mounted under /sys/fs/cgroup, which slurmd needs"
  # The peers: missing, the test fails where tools/test.sh installed them
  # (QUENDA_REQUIRE_PEERS=1), and is skipped, saying why, elsewhere.
  for program in slurmctld slurmd munged sbatch squeue scontrol sinfo nsenter socat; do
    command -v "$program" >/dev/null && continue
    local why="$program is missing; tools/deps.sh slurmctld slurmd slurm-client munge socat installs it"
    [ "${QUENDA_REQUIRE_PEERS:-0}" = 1 ] || skip "$why"
    die "$why"
  done
}

on() {
  local where=$1
  shift
  nsenter --net="/run/netns/$slurm_tag-$where" "$@"
}

slurm_up() {
  local tag=$1 net=$2 nodes=$3 build=$4 tmp=$5 conf=$5/slurm.conf i idle=0
  slurm_tag=$tag
  unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY SLURM_CONF
  netns_start "$tag" "$net"
  export no_proxy=$net.1 NO_PROXY=$net.1

  # The machines: the controller, the nodes, and the site.
  netns_add ctl 2
  for ((i = 0; i < nodes; i++)); do netns_add "n$i" $((10 + i)); done
  netns_site "$build" "$tmp"

  # munged with a key, socket, pid and log of its own; Slurm finds it by its
  # socket. Every daemon's standard streams go to files, or the caller's pipe
  # would stay open.
  mkdir -p "$tmp/state" "$tmp/log"
  head -c 1024 /dev/urandom >"$tmp/munge.key"
  chmod 600 "$tmp/munge.key"
  on ctl munged --force --key-file="$tmp/munge.key" --socket="$tmp/munge.socket" \
    --pid-file="$tmp/munged.pid" --log-file="$tmp/log/munged.log" --seed-file="$tmp/munge.seed" \
    </dev/null >"$tmp/log/munged.out" 2>&1 || die "munged did not start: $(cat "$tmp/log/munged.out")"

  # Lowered timeouts, so that a lost node is noticed and its task requeued in
  # seconds; no accounting, no cgroup tracking, no mail.
  {
    cat <<CONF
ClusterName=quenda
SlurmctldHost=$(hostname -s)($net.2)
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$tmp/munge.socket
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool/%n
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/spool/slurmd-%n.pid
SlurmctldLogFile=$tmp/log/slurmctld.log
SlurmdLogFile=$tmp/log/slurmd-%n.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
MailProg=/bin/true
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SlurmdParameters=config_overrides
SchedulerType=sched/builtin
SchedulerParameters=batch_sched_delay=0,sched_min_interval=0
ReturnToService=2
SlurmdTimeout=2
MessageTimeout=2
KillWait=2
CONF
    for ((i = 0; i < nodes; i++)); do
      echo "NodeName=n$i NodeAddr=$net.$((10 + i)) CPUs=1 State=UNKNOWN"
      mkdir -p "$tmp/spool/n$i"
    done
    echo "PartitionName=all Nodes=n[0-$((nodes - 1))] Default=YES MaxTime=INFINITE State=UP"
  } >"$conf"
  export SLURM_CONF=$conf

  # Started by nsenter itself, not through `on`: a function run in the
  # background is a shell of its own, while nsenter becomes the daemon, so
  # that $! is the daemon's process id.
  nsenter --net="/run/netns/$tag-ctl" slurmctld -D -f "$conf" </dev/null >"$tmp/log/slurmctld.out" 2>&1 &
  slurmd_pid=()
  for ((i = 0; i < nodes; i++)); do
    # Only the network namespace: `ip netns exec` would remount /sys and hide
    # the cgroup mounts from slurmd.
    nsenter --net="/run/netns/$tag-n$i" slurmd -D -N "n$i" -f "$conf" </dev/null >"$tmp/log/slurmd-n$i.out" 2>&1 &
    # shellcheck disable=SC2034  # read by the sourcing script
    slurmd_pid[i]=$!
  done
  for _ in $(seq 300); do
    # Registered and idle: "idle" alone, not "idle*", which slurmctld shows
    # for a node it has not heard from yet.
    idle=$(on ctl sinfo -h -N -o '%N %t' 2>/dev/null | sort -u | grep -c ' idle$' || true)
    [ "$idle" -eq "$nodes" ] && break
    sleep 0.05
  done
  [ "$idle" -eq "$nodes" ] ||
    die "$idle of $nodes nodes came up: $(tail -n 5 "$tmp/log/slurmctld.out" "$tmp"/log/slurmd-n*.out)"
}

slurm_submit() {
  on ctl sbatch --parsable "$@" | cut -d ';' -f 1
}

slurm_wait() {
  local job=$1 limit=${2:-60} started=$SECONDS
  while [ -n "$(on ctl squeue -h -j "$job" -o %i 2>/dev/null)" ]; do
    [ $((SECONDS - started)) -lt "$limit" ] || die "job $job still queued after $limit s: $(on ctl squeue -j "$job")"
    sleep 0.1
  done
}

# slurmctld keeps a finished job for MinJobAge (300 s).
slurm_job_end() {
  on ctl scontrol show job --oneliner "$1" |
    sed -n 's/.* JobState=\([A-Z_]*\) .* ExitCode=\([0-9:]*\) .*/\1 \2/p' | head -n 1
}
