#!/usr/bin/env bash
# The main job on the bundled demo site: builds everything, starts the demo
# server on a free loopback port, records its pages, plays them 3 times and
# shows the report files and quenda-report's verdict, first as recorded and
# then with the news page's visitor counter masked, with report.html,
# junit.xml and summary.json. Works without any network but loopback.
#   tools/demo.sh [iterations]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
iterations=${1:-3}

tools/deps.sh
cmake -S . -B build -DQUENDA_WERROR=ON >/dev/null
cmake --build build -j "$(nproc)" --target quenda quenda_timing quenda-report demo_server

demo=build/demo
rm -rf "$demo"
mkdir -p "$demo"
cd "$demo"

"$root/build/bin/demo_server" --port-file port.txt >/dev/null &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s port.txt ] && break; sleep 0.05; done
[ -s port.txt ] || { echo "demo.sh: the demo server did not start" >&2; exit 1; }
site="http://127.0.0.1:$(cat port.txt)"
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
