#!/usr/bin/env bash
# A visit of a real Django admin, written by hand with captures: the login
# page, the login (its CSRF token taken from the page, the session kept in the
# cookie store), the admin index and the change list of users, played as 5
# visits with --flow --cookies; the gate passes with what --learn-masks learns
# from the plays (the change list's own form token). Then a user added through
# Django between plays fails the gate, with that user's name in the diff.
#   flow_test.sh BIN_DIR
# Without Django or gunicorn it skips, saying why, or fails where the peers
# are required (tests/peers.sh).
set -euo pipefail

bin=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/django/django_site.sh
. "$here/django_site.sh"

django_site_in_a_temporary_directory

mkdir run
cd run
django_site_visit
export QUENDA_PASSWORD=$DJANGO_SUPERUSER_PASSWORD
quenda=("$bin/quenda" --pauses=none --flow --requests requests.txt --cookies)

"${quenda[@]}" tests.txt 0 >record.out 2>record.err || fail "record: $(cat record.err)"
grep -q "Welcome," tests.txtlogin-exp.txt || fail "the login did not reach the admin index"
grep -q "Select user to change" tests.txtusers-exp.txt || fail "no change list recorded"

"${quenda[@]}" tests.txt 1 5 >play.out 2>play.err || fail "play: $(cat play.err)"
[ "$(wc -l <PerformanceMetrics-1.txt)" -eq 20 ] || fail "not 5 visits of 4 tests"
"$bin/quenda-report" --learn-masks masks.txt --workspace tests.txt --iterations 5 \
  >learn.out 2>&1 || true
"$bin/quenda-report" --check --workspace tests.txt --iterations 5 --ignore-file masks.txt \
  >check.out 2>&1 || fail "the gate of 5 visits: $(cat check.out) masks: $(cat masks.txt)"
# Every visit logged in: the login's expected reply, the admin index, in
# every replay.
grep -q "tests.txtlogin " check.out || fail "no row of the login: $(cat check.out)"

# A user added through Django: the change list differs, and the gate names it.
newcomer="zoe$RANDOM"
django_site_add_user "$newcomer"
"${quenda[@]}" tests.txt 1 5 >play2.out 2>play2.err || fail "play after the change: $(cat play2.err)"
if "$bin/quenda-report" --check --diff --workspace tests.txt --iterations 5 \
  --ignore-file masks.txt >changed.out 2>&1; then
  fail "the gate passed with a new user: $(cat changed.out)"
fi
grep -q "^+.*>$newcomer</a>" changed.out || fail "the diff does not show $newcomer: $(cat changed.out)"
grep -q "tests.txtusers .*FAILED" changed.out || fail "the change list did not fail: $(cat changed.out)"

if grep -rlF -e "$DJANGO_SUPERUSER_PASSWORD" . ; then fail "the password is in the files above"; fi
echo "5 visits of the Django admin passed with --flow; a new user $newcomer failed the gate"
