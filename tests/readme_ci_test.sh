#!/usr/bin/env bash
# The README's CI example as a job copied from it runs: its first sh block
# (the recording, kept with the tests) once, then its second (the job)
# against the demo site on a loopback port. An unchanged site passes several
# jobs in a row; a changed page fails the next.
#   readme_ci_test.sh BIN_DIR DEMO_SERVER README
set -euo pipefail

bin=$1 demo_server=$2 readme=$3
work=$(mktemp -d)
server=
stop_server() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=
  fi
}
cleanup() {
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# The sh blocks of the section "## A CI example", each as written.
block() {
  awk -v want="$1" '
    /^## / { in_section = ($0 == "## A CI example") }
    in_section && /^```sh$/ { n++; if (n == want) { in_block = 1; next } }
    in_block && /^```$/ { exit }
    in_block { print }
  ' "$readme"
}
record=$(block 1)
job=$(block 2)
if [ -z "$record" ] || [ -z "$job" ]; then
  fail "no two sh blocks under '## A CI example' in $readme"
fi

# The demo site on a free port; --offer changes its news page.
start_server() {
  rm -f "$work/port.txt"
  "$demo_server" --port-file "$work/port.txt" "$@" >/dev/null &
  server=$!
  for _ in $(seq 1 200); do
    [ -s "$work/port.txt" ] && break
    kill -0 "$server" 2>/dev/null || fail "the demo server ended at its start"
    sleep 0.05
  done
  [ -s "$work/port.txt" ] || fail "the demo server did not start"
  site="http://127.0.0.1:$(cat "$work/port.txt")"
}
start_server
export no_proxy="127.0.0.1${no_proxy:+,$no_proxy}" NO_PROXY="127.0.0.1${NO_PROXY:+,$NO_PROXY}"
export PATH="$bin:$PATH"

# A checkout with the workspace and the masks in quenda/, as the README has it.
mkdir "$work/checkout" "$work/checkout/quenda"
cd "$work/checkout"
cat >quenda/tests.txt <<TESTS
home,$site/
news,$site/news
catalogue,$site/catalogue
TESTS
cat >quenda/masks.txt <<'MASKS'
# The news page counts its visitors.
[tests.txtnews]
visitor [0-9]+
MASKS
(bash -c "$record") >record.log 2>&1 || fail "the recording block: $(cat record.log)"
ls quenda/recorded/tests.txtnews-exp.txt quenda/recorded/tests.txtnews-exp.head >/dev/null ||
  fail "the recording block kept no recordings in quenda/recorded"

for run in 1 2 3; do
  status=0
  bash -c "$job" >"job-$run.log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "job $run on the unchanged site exited $status: $(cat "job-$run.log")"
  grep -q '^Verdict: passed' "job-$run.log" || fail "job $run: $(cat "job-$run.log")"
done

stop_server
start_server --offer cups
sed -i "s|http://127.0.0.1:[0-9]*|$site|" quenda/tests.txt
status=0
bash -c "$job" >job-changed.log 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "the job on a changed page exited $status, not 1: $(cat job-changed.log)"
grep -q '1 test with changed lines: tests.txtnews' job-changed.log || fail "$(cat job-changed.log)"
[ -s quenda-run/quenda-junit.xml ] || fail "the failed job wrote no JUnit file"
echo "ok: three jobs on the unchanged site passed, the changed page failed the fourth"
