#!/usr/bin/env bash
# The users Job and the gather Job of deploy/k8s, played out on this machine:
# 4 pods, each in a network namespace of its own, run the image's entry point
# (quenda-pod) with 25 users each against the demo site in a fifth namespace,
# reached over veth links at a private address that exists only inside these
# namespaces. The programs come from `cmake --install` of the build, as in
# the image. Then the gather step (quenda-gather, the gather Job's command)
# judges all 100 users at once.
#
#   tests/k8s/simulate.sh BUILD_DIR
#
# QUENDA_SIM_OPTIONS: the users' quenda options (default --pauses=none).
# Needs root (ip netns); exits 77, which ctest counts as skipped, without it.
set -euo pipefail

skip() {
  echo "SKIP: $*"
  exit 77
}
die() {
  echo "simulate: $*" >&2
  exit 1
}

src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: simulate.sh BUILD_DIR}" && pwd)
options=${QUENDA_SIM_OPTIONS---pauses=none}
pods=4
per_pod=25
iterations=2

[ "$(id -u)" -eq 0 ] || skip "the simulation needs root for its network namespaces (ip netns)"
# A missing tool is a missing peer (tests/peers.sh); what the machine cannot
# give, root and network namespaces, is a skip everywhere.
# shellcheck source=tests/peers.sh
. "$src/tests/peers.sh"
command -v ip >/dev/null || peer_missing "ip (Debian package iproute2) is not installed"
command -v socat >/dev/null || die "socat is missing; tools/deps.sh socat installs it"
for program in bin/demo_server bin/quenda bin/quenda-report bin/libquenda.so; do
  [ -e "$build/$program" ] || die "$build/$program is missing; build the targets demo_server quenda quenda-report quenda_timing"
done

# The namespaces, the bridge and the site in them.
# shellcheck source=tests/netns.sh
source "$src/tests/netns.sh"
# shellcheck source=tests/checks.sh
source "$src/tests/checks.sh"
# A name with a blank, so that a word split anywhere in the scripts shows.
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quenda sim.XXXXXX")

cleanup() {
  set +e
  netns_cleanup
  wait 2>/dev/null
  rm -rf -- "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

tag=qsim$$
netns_start "$tag" 10.213.0
site_address=$netns_net.1

# The image's tree: /opt/quenda from cmake --install, the entry points beside.
prefix=$tmp/opt/quenda
cmake --install "$build" --prefix "$prefix" >/dev/null
mkdir -p "$tmp/opt/bin"
cp "$src/deploy/quenda-pod.sh" "$tmp/opt/bin/quenda-pod"
cp "$src/deploy/quenda-gather.sh" "$tmp/opt/bin/quenda-gather"
cp "$src/deploy/quenda-settings.sh" "$tmp/opt/bin/quenda-settings.sh"
export PATH="$tmp/opt/bin:$prefix/bin:$PATH"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
export no_proxy=$site_address NO_PROXY=$site_address

# One namespace a pod, then the site, reached from them.
for ((i = 0; i < pods; i++)); do
  netns_add "pod$i" $((10 + i))
done
netns_site "$build" "$tmp"
site=$netns_site_url

both() {
  [ -f "$1" ] && [ -f "$2" ]
}
counted() {
  [ "$1" != unreadable ] && [ "$1" != 0 ]
}

# A workspace as its ConfigMap holds it: the workspace file and the expected
# replies that record mode wrote, recorded from a pod's namespace.
shared="$tmp/shared volume"
mkdir -p "$shared"
workspace() {
  local dir="$tmp/$1 workspace"
  shift
  mkdir -p "$dir"
  printf '%s\n' "$@" >"$dir/tests.txt"
  # shellcheck disable=SC2016  # expanded by the inner shell
  ip netns exec "$tag-pod0" bash -c 'cd "$1" && exec quenda tests.txt 0' _ "$dir" >"$dir.log" 2>&1 ||
    die "recording $dir failed: $(cat "$dir.log")"
  rm -f "$dir/TestResults.txt"
  printf '%s' "$dir"
}

# The Indexed Job: every pod at once, each in its own namespace and scratch.
run_pods() {
  local run=$1 dir=$2 i status
  local -a started=()
  for ((i = 0; i < pods; i++)); do
    mkdir -p "$tmp/scratch/$run-$i"
    ip netns exec "$tag-pod$i" env JOB_COMPLETION_INDEX="$i" QUENDA_USERS_PER_POD="$per_pod" \
      QUENDA_ITERATIONS="$iterations" QUENDA_OPTIONS="$options" QUENDA_WORKSPACE=tests.txt \
      QUENDA_WORKSPACE_DIR="$dir" QUENDA_SHARED="$shared" QUENDA_RUN="$run" \
      TMPDIR="$tmp/scratch/$run-$i" quenda-pod >"$tmp/$run-pod$i.out" 2>"$tmp/$run-pod$i.err" &
    started+=("$!")
  done
  for ((i = 0; i < pods; i++)); do
    status=0
    wait "${started[i]}" || status=$?
    check "run $run: pod $i exits 0 (it exited $status: $(head -c 600 "$tmp/$run-pod$i.err"))" [ "$status" -eq 0 ]
  done
}

# The gather Job's command; its exit status in $gathered.
gather() {
  local run=$1 dir=$2 count=${3:-$pods}
  gathered=0
  QUENDA_PODS=$count QUENDA_ITERATIONS=$iterations QUENDA_WORKSPACE=tests.txt QUENDA_WORKSPACE_DIR=$dir \
    QUENDA_SHARED=$shared QUENDA_RUN=$run quenda-gather >"$tmp/$run-gather.out" 2>"$tmp/$run-gather.err" ||
    gathered=$?
}

# What every pod published: each of its users with every replay of every
# test, the reply files, and the results lines in $results.
check_published() {
  local run=$1 i n user first dir expected actual file
  shift
  local -a tests=("$@")
  results=
  for ((i = 0; i < pods; i++)); do
    dir=$shared/$run/pod-$i
    check "run $run: pod-$i is published" [ -d "$dir" ]
    check "run $run: pod-$i leaves no partial copy" \
      same "$(cd "$shared/$run" && shopt -s nullglob dotglob && printf '%s\n' .pod-"$i".*)" ""
    first=$((i * per_pod))
    expected=$(for ((user = first; user < first + per_pod; user++)); do echo "user $user exit 0"; done)
    check "run $run: pod-$i users.txt names users $first..$((first + per_pod - 1)), all passed" \
      same "$(cat "$dir/users.txt" 2>/dev/null)" "$expected"
    expected=$(for ((user = first; user < first + per_pod; user++)); do
      echo "PerformanceMetrics-$user.txt"; done | sort)
    check "run $run: pod-$i holds one metrics file for each of its users" \
      same "$(cd "$dir" && shopt -s nullglob && printf '%s\n' PerformanceMetrics-*.txt | sort)" "$expected"
    expected=$(for test in "${tests[@]}"; do
      for ((n = 1; n <= iterations; n++)); do echo "tests.txt$test ,$n"; done; done | sort)
    for ((user = first; user < first + per_pod; user++)); do
      file=$dir/PerformanceMetrics-$user.txt
      actual=$(sed -n 's/^\(tests\.txt[a-z]* ,[0-9]*\) - [0-9][0-9]*$/\1/p' "$file" 2>/dev/null | sort)
      check "run $run: user $user has each replay once, with its duration" \
        same "$actual|$(wc -l <"$file" 2>/dev/null)" "$expected|$((${#tests[@]} * iterations))"
    done
    for test in "${tests[@]}"; do
      check "run $run: pod-$i has the reply files of $test" \
        both "$dir/tests.txt$test-exp.txt" "$dir/tests.txt$test-act.txt"
    done
    check "run $run: pod-$i has its TestResults.txt" [ -f "$dir/TestResults.txt" ]
    results+=$(cat "$dir/TestResults.txt" 2>/dev/null)$'\n'
  done
  results=$(printf '%s' "$results" | sed '/^$/d')
}

is_json() {
  /usr/bin/python3 -m json.tool "$1" /dev/null 2>/dev/null
}

junit_failures() {
  /usr/bin/python3 - "$1" <<'PY'
import sys
import xml.etree.ElementTree as tree
root = tree.parse(sys.argv[1]).getroot()
print(sum(1 for e in root.iter() if e.tag in ("failure", "error")))
PY
}

check_verdict() {
  local run=$1 want_status=$2 want_verdict=$3 dir="$shared/$1/verdict" failures_in_junit
  check "run $run: the gather exits $want_status (it exited $gathered: $(head -c 600 "$tmp/$run-gather.err"))" \
    [ "$gathered" -eq "$want_status" ]
  check "run $run: verdict.txt says $want_verdict" same "$(head -n 1 "$dir/verdict.txt" 2>/dev/null)" "$want_verdict"
  check "run $run: summary.json is JSON" is_json "$dir/summary.json"
  failures_in_junit=$(junit_failures "$dir/junit.xml" 2>"$tmp/$run-junit.err") || failures_in_junit=unreadable
  if [ "$want_status" -eq 0 ]; then
    check "run $run: junit.xml records no failure (it holds $failures_in_junit)" same "$failures_in_junit" 0
  else
    check "run $run: junit.xml records the failure (it holds $failures_in_junit)" \
      counted "$failures_in_junit"
  fi
}

# 1. A page that changed since recording: every news replay of every user
# gives one results line, each with its own visitor number; the verdict fails.
changed=$(workspace changed "home,$site/" "news,$site/news")
run_pods changed "$changed"
check_published changed home news
replays=$((pods * per_pod * iterations))
check "run changed: every news replay gave its results line ($replays; there are $(printf '%s' "$results" | grep -c '^' || true))" \
  same "$(printf '%s\n' "$results" | grep -c '^tests\.txtnews,  Failed,<p>You are visitor [0-9]*\.</p>$')" "$replays"
check "run changed: no results line is lost or doubled: $replays different visits" \
  same "$(printf '%s\n' "$results" | sort -u | wc -l)" "$replays"
gather changed "$changed"
check_verdict changed 1 FAILED

# 2. Pages as recorded: no results line; the verdict passes.
unchanged=$(workspace unchanged "home,$site/" "catalogue,$site/catalogue")
run_pods unchanged "$unchanged"
check_published unchanged home catalogue
check "run unchanged: no results line" same "$results" ""
gather unchanged "$unchanged"
check_verdict unchanged 0 PASSED

# 3. The same files with one replay of one user lost, or one pod missing: the
# verdict fails.
cp -R "$shared/unchanged" "$shared/lost-line"
sed -i '$d' "$shared/lost-line/pod-2/PerformanceMetrics-63.txt"
gather lost-line "$unchanged"
check "a lost metrics line fails the verdict (exit $gathered)" [ "$gathered" -eq 1 ]
cp -R "$shared/unchanged" "$shared/lost-pod"
rm -rf "$shared/lost-pod/pod-3"
gather lost-pod "$unchanged"
check "a pod that never published fails the verdict (exit $gathered)" [ "$gathered" -eq 1 ]
check "the verdict names the pod that never published" grep -q '^never published: pod-3$' \
  "$shared/lost-pod/verdict/verdict.txt"

# 3b. Users that start after an earlier one has ended (a slow start, a busy
# node) keep its results lines all the same: the first user of the pod ends
# before the others start.
cat >"$tmp/late-quenda" <<'LATE'
#!/usr/bin/env bash
[ "${*: -1}" = 0 ] || sleep 1
exec quenda "$@"
LATE
chmod +x "$tmp/late-quenda"
mkdir -p "$tmp/scratch/late"
status=0
ip netns exec "$tag-pod0" env JOB_COMPLETION_INDEX=0 QUENDA_USERS_PER_POD=3 QUENDA_ITERATIONS=2 \
  QUENDA_OPTIONS="$options" QUENDA_WORKSPACE=tests.txt QUENDA_WORKSPACE_DIR="$changed" \
  QUENDA_SHARED="$shared" QUENDA_RUN=late QUENDA_BIN="$tmp/late-quenda" \
  TMPDIR="$tmp/scratch/late" quenda-pod >"$tmp/late.out" 2>"$tmp/late.err" || status=$?
check "run late: the pod exits 0 (it exited $status: $(head -c 600 "$tmp/late.err"))" [ "$status" -eq 0 ]
check "run late: the first user's results lines are kept beside the later users' (6 news lines)" \
  same "$(grep -c '^tests\.txtnews,  Failed,' "$shared/late/pod-0/TestResults.txt" || true)" 6

# 4. Users that fail: the pod exits 1 and names them; the verdict names them too.
refused=$tmp/refused
mkdir -p "$refused"
echo "home,http://$site_address:8081/" >"$refused/tests.txt"
status=0
ip netns exec "$tag-pod1" env JOB_COMPLETION_INDEX=1 QUENDA_USERS_PER_POD=2 QUENDA_ITERATIONS=1 \
  QUENDA_OPTIONS="$options" QUENDA_WORKSPACE_DIR="$refused" QUENDA_SHARED="$shared" QUENDA_RUN=refused \
  TMPDIR="$tmp" quenda-pod >"$tmp/refused.out" 2>"$tmp/refused.err" || status=$?
check "a pod whose users fail exits 1 (it exited $status)" [ "$status" -eq 1 ]
check "it names the failed users on stderr" grep -q 'failed: 2, 3$' "$tmp/refused.err"
check "it publishes their exit status" same "$(cat "$shared/refused/pod-1/users.txt" 2>/dev/null)" \
  "$(printf 'user 2 exit 1\nuser 3 exit 1')"
gather refused "$refused" 2
check "their verdict fails (exit $gathered)" [ "$gathered" -eq 1 ]
check "the verdict names them" grep -q '^failed: user 3 (exit 1' "$shared/refused/verdict/verdict.txt"

# A user option that quenda refuses, on the second line of QUENDA_OPTIONS (as
# a YAML block scalar writes them): the line is read, not dropped, and the
# pod's own stderr (what `kubectl logs` shows) holds quenda's line naming it,
# not only the usage text that follows it in the user's log.
status=0
ip netns exec "$tag-pod0" env JOB_COMPLETION_INDEX=0 QUENDA_USERS_PER_POD=2 QUENDA_ITERATIONS=1 \
  QUENDA_OPTIONS=$'--pauses=none\n--no-such-option\n' QUENDA_WORKSPACE_DIR="$unchanged" \
  QUENDA_SHARED="$shared" QUENDA_RUN=unknown-option TMPDIR="$tmp" \
  quenda-pod >"$tmp/unknown-option.out" 2>"$tmp/unknown-option.err" || status=$?
check "a user option on a second line reaches quenda, which refuses it: the pod exits 1 (it exited $status)" \
  [ "$status" -eq 1 ]
check "the pod's stderr holds each user's own error line ($(head -c 600 "$tmp/unknown-option.err"))" \
  same "$(grep -c -F '    quenda: unknown option "--no-such-option"' "$tmp/unknown-option.err")" 2
check "the pod shows the options it passes, one line" \
  grep -q -F ', options --pauses=none --no-such-option' "$tmp/unknown-option.out"
# With --progress a user's log holds progress lines that a carriage return
# overwrote, its "UNKNOWN ERROR!" on the end of one: still shown.
status=0
ip netns exec "$tag-pod1" env JOB_COMPLETION_INDEX=0 QUENDA_USERS_PER_POD=2 QUENDA_ITERATIONS=1 \
  QUENDA_OPTIONS=$'--pauses=none\n--progress' QUENDA_WORKSPACE_DIR="$refused" \
  QUENDA_SHARED="$shared" QUENDA_RUN=refused-progress TMPDIR="$tmp" \
  quenda-pod >"$tmp/refused-progress.out" 2>"$tmp/refused-progress.err" || status=$?
check "a pod whose users fail with --progress exits 1 (it exited $status)" [ "$status" -eq 1 ]
check "the pod's stderr holds their UNKNOWN ERROR! and its reason ($(head -c 600 "$tmp/refused-progress.err"))" \
  same "$(grep -c -x -F '    UNKNOWN ERROR!' "$tmp/refused-progress.err")|$(grep -c -F "    quenda: test 'home'" "$tmp/refused-progress.err")" "2|2"

# 5. Settings the pod refuses before it starts anyone (exit 2, nothing written).
bad_settings=(
  "JOB_COMPLETION_INDEX=|JOB_COMPLETION_INDEX is not set"
  "QUENDA_USERS_PER_POD=08|plain digits"
  "QUENDA_OPTIONS=--pauses=none tests.txt|which is no option"
  $'QUENDA_OPTIONS=--pauses=none\ntests.txt|which is no option'
  "QUENDA_RUN=../elsewhere|plain file name"
)
for setting in "${bad_settings[@]}"; do
  assignment=${setting%%|*}
  status=0
  ip netns exec "$tag-pod0" env JOB_COMPLETION_INDEX=0 QUENDA_USERS_PER_POD=2 QUENDA_ITERATIONS=1 \
    QUENDA_WORKSPACE_DIR="$unchanged" QUENDA_SHARED="$tmp/refusals" QUENDA_RUN=bad \
    "$assignment" quenda-pod >/dev/null 2>"$tmp/bad.err" || status=$?
  shown=${assignment//$'\n'/\\n}
  check "$shown: the pod names the fault ('${setting#*|}')" \
    grep -q -- "${setting#*|}" "$tmp/bad.err"
  check "$shown: exit 2 (it exited $status)" [ "$status" -eq 2 ]
done
check "refused settings write nothing" [ ! -e "$tmp/refusals" ]

echo "simulation: $checks checks, $failures failed"
[ "$failures" -eq 0 ]
