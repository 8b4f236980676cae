#!/usr/bin/env bash
# The main job on the bundled demo site: builds everything, starts the demo
# server on a free loopback port, records its pages, plays them 3 times and
# shows the report files and quenda-report's verdict, first as recorded and
# then with the news page's visitor counter masked, with report.html,
# junit.xml and summary.json. Works without any network but loopback.
# With --before-after it then plays the site twice more, 10 iterations each
# with a tenth of the pauses, the second time after restarting the server
# with a /slow page 50 ms slower, and compares the second run with the first
# as its baseline, with duration limits; and then plays the old and the new
# site side by side, both servers at once, as pairs in one interleaved run.
#   tools/demo.sh [--before-after] [iterations]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
before_after=0
if [ "${1:-}" = "--before-after" ]; then
  before_after=1
  shift
fi
iterations=${1:-3}

tools/deps.sh
cmake -S . -B build -DQUENDA_WERROR=ON >/dev/null
cmake --build build -j "$(nproc)" --target quenda quenda_timing quenda-report demo_server

demo=build/demo
rm -rf "$demo"
mkdir -p "$demo"
cd "$demo"

# start_server [demo_server options]: the demo site on a free port, as $site.
server=
start_server() {
  rm -f port.txt
  "$root/build/bin/demo_server" --port-file port.txt "$@" >/dev/null &
  server=$!
  for _ in $(seq 100); do [ -s port.txt ] && break; sleep 0.05; done
  [ -s port.txt ] || { echo "demo.sh: the demo server did not start" >&2; exit 1; }
  site="http://127.0.0.1:$(cat port.txt)"
}
old_server=
stop_server() {
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
}
stop_servers() {
  stop_server
  [ -z "$old_server" ] || { kill "$old_server" 2>/dev/null || true; wait "$old_server" 2>/dev/null || true; }
}
trap stop_servers EXIT
start_server
# The demo site is on this machine: never ask a configured proxy for it.
export no_proxy="127.0.0.1${no_proxy:+,$no_proxy}" NO_PROXY="127.0.0.1${NO_PROXY:+,$NO_PROXY}"

cat > tests.txt <<TESTS
home,$site/
news,$site/news
slow,$site/slow
TESTS
echo "== Workspace $demo/tests.txt"
cat tests.txt

echo "== Recording"
"$root/build/bin/quenda" tests.txt 0
echo "== Playing $iterations iterations as user 1"
"$root/build/bin/quenda" tests.txt 1 "$iterations" 1

echo "== TestResults.txt (lines that differ from the recording)"
cat TestResults.txt
echo "== PerformanceMetrics-1.txt (milliseconds per replay)"
cat PerformanceMetrics-1.txt
echo "== quenda-report --check --workspace tests.txt (per test: replays, changed lines, durations; the verdict)"
code=0
"$root/build/bin/quenda-report" --check --workspace tests.txt || code=$?
echo "(exit code $code)"

# The news page counts its visitors: a mask makes the counter no change.
cat > masks.txt <<'MASKS'
# The news page counts its visitors.
[tests.txtnews]
visitor [0-9]+
MASKS
echo "== masks.txt"
cat masks.txt
echo "== quenda-report --check --workspace tests.txt --ignore-file masks.txt, with the page, JUnit and JSON"
code=0
"$root/build/bin/quenda-report" --check --workspace tests.txt --ignore-file masks.txt \
  --html report.html --junit junit.xml --json summary.json || code=$?
echo "(exit code $code)"
echo "Open $demo/report.html for the verdict, the diffs and the duration charts."

[ "$before_after" = 1 ] || exit 0

# play_in DIR: a play run of 10 iterations in DIR of the home and the slow
# page against the current $site, with the replies recorded above as their
# expected replies. (The news page's counter starts again with the server.)
play_in() {
  mkdir -p "$1"
  cp tests.txthome-exp.* tests.txtslow-exp.* "$1/"
  grep -v '^news,' tests.txt | sed "s|http://127.0.0.1:[0-9]*|$site|" > "$1/tests.txt"
  (cd "$1" && "$root/build/bin/quenda" --pauses=0.1 --quiet tests.txt 1 10 1 >/dev/null)
}
echo "== Before: playing 10 iterations in $demo/before (/slow takes 250 ms)"
play_in before
stop_server
start_server --slow-ms 300
echo "== After: playing 10 iterations in $demo/after (/slow now takes 300 ms)"
play_in after
cd after
echo "== quenda-report --check --workspace tests.txt --baseline ../before --max-slowdown 10 --max median=1000 (in $demo/after)"
code=0
"$root/build/bin/quenda-report" --check --workspace tests.txt --baseline ../before \
  --max-slowdown 10 --max median=1000 --html report.html --json summary.json || code=$?
echo "(exit code $code)"
echo "Open $demo/after/report.html for the medians against the baseline."

# Side by side: the server of before (a /slow of 250 ms) beside the one of
# after (300 ms), both at once, each test of both played as a pair in every
# iteration of one run, and the pairs tested.
mkdir -p "$root/$demo/side-by-side"
cd "$root/$demo/side-by-side"
new_site=$site
"$root/build/bin/demo_server" --port-file old-port.txt >/dev/null &
old_server=$!
for _ in $(seq 100); do [ -s old-port.txt ] && break; sleep 0.05; done
[ -s old-port.txt ] || { echo "demo.sh: the second demo server did not start" >&2; exit 1; }
old_site="http://127.0.0.1:$(cat old-port.txt)"
grep -v '^news,' ../tests.txt | sed "s|http://127.0.0.1:[0-9]*|$old_site|" > old.txt
grep -v '^news,' ../tests.txt | sed "s|http://127.0.0.1:[0-9]*|$new_site|" > new.txt
"$root/build/bin/quenda" --pauses=0.1 old.txt 0 >/dev/null
"$root/build/bin/quenda" --pauses=0.1 new.txt 0 >/dev/null
echo "== Side by side: quenda --pauses=0.1 --interleave=new.txt old.txt 1 10 (in $demo/side-by-side)"
"$root/build/bin/quenda" --pauses=0.1 --quiet --interleave=new.txt old.txt 1 10 >/dev/null
echo "== quenda-report --check --max-slowdown 10 (in $demo/side-by-side)"
code=0
"$root/build/bin/quenda-report" --check --max-slowdown 10 --html report.html || code=$?
echo "(exit code $code)"
echo "Open $demo/side-by-side/report.html for the pairs of each test."
