#!/usr/bin/env bash
# A real browser's recording, converted and replayed: headless Chromium visits
# the demo site (two pages, then the login form and the account page behind
# it) and writes a HAR; quenda-har turns it into a workspace; quenda plays it
# with the request file and the cookie store, and every reply is as the
# browser saw it. Without --cookies the page behind the login differs. The
# password goes from the environment to the browser and to quenda, and into
# no file of the conversion or the run, nor either stream.
#   browser_har_test.sh BIN_DIR
# Without Chromium it skips, or fails where the peers are required
# (tests/peers.sh).
set -euo pipefail

bin=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/peers.sh
. "$here/../peers.sh"
peer_chromium

work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

password="pw&$RANDOM x=$RANDOM"
coded=$(/usr/bin/python3 -c 'import sys, urllib.parse; print(urllib.parse.quote_plus(sys.argv[1]))' "$password")
DEMO_PASSWORD=$password "$bin/demo_server" --port-file port >/dev/null &
server=$!
for _ in $(seq 100); do [ -s port ] && break; sleep 0.05; done
site="http://127.0.0.1:$(cat port)"

mkdir recording run
DEMO_PASSWORD=$password /usr/bin/python3 "$here/record_har.py" "$chromium" recording/visit.har \
  "visit=$site/" "visit=$site/catalogue" "login=$site/login,demo,DEMO_PASSWORD" \
  "visit=$site/account"
cp recording/visit.har run/
cd run

"$bin/quenda-har" visit.har >convert.out 2>convert.err || fail "quenda-har: $(cat convert.err)"
cat convert.out
rm visit.har  # the browser's own file holds the password; nothing of ours may
grep -q "set QUENDA_PASSWORD before a run" convert.out || fail "the password variable is not named"
# The demo site compresses its pages for a client that asks, as the browser did.
grep -q -- "--flow --requests visit.txt.requests --cookies --compressed visit.txt" convert.out ||
  fail "the play command is not given"
grep -qx "form = password=\${QUENDA_PASSWORD}" visit.txt.requests || fail "no password variable"
for page in index catalogue account; do
  grep -q ",$site/${page/index/}\$" visit.txt || fail "$page is not a test: $(cat visit.txt)"
done
grep -q "<h1>Your account</h1>" visit.txtaccount-exp.txt || fail "the account page is not recorded"

QUENDA_PASSWORD=$password "$bin/quenda" --pauses=none --flow --requests visit.txt.requests \
  --cookies --compressed visit.txt 1 2 >play.out 2>play.err || fail "play: $(cat play.err)"
[ -s TestResults.txt ] && fail "differences: $(cat TestResults.txt)"
[ "$(wc -l <PerformanceMetrics-1.txt)" -eq $((2 * $(wc -l <visit.txt))) ] || fail "metrics lines"

QUENDA_PASSWORD=$password "$bin/quenda" --pauses=none --requests visit.txt.requests visit.txt 1 1 \
  >>play.out 2>>play.err || fail "play without cookies: $(cat play.err)"
grep -q "account,  Failed,<p>Please log in.</p>" TestResults.txt ||
  fail "without cookies the account page did not differ: $(cat TestResults.txt)"

if grep -rlF -e "$password" -e "$coded" . ; then fail "the password is in the files above"; fi
echo "converted $(wc -l <visit.txt) tests from Chromium's visit; replayed without differences"
