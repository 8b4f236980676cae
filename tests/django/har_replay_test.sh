#!/usr/bin/env bash
# A browser's visit of a real Django admin, converted and played with no edit:
# headless Chromium opens the admin, is sent to the login page, fills the
# form's real fields (Django's are username and password), lands on the admin
# index and opens the change list of users; the HAR it writes holds every page
# whole, their styles and scripts answered 200. quenda-har turns it into a
# workspace whose CSRF tokens are captures, and the command it prints plays 5
# visits that the gate passes as they are, the pages asked for compressed as
# the browser got them.
#   har_replay_test.sh BIN_DIR
# Without Chromium, Django or gunicorn it skips, saying why, or fails where
# the peers are required (tests/peers.sh).
set -euo pipefail

bin=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/peers.sh
. "$here/../peers.sh"
peer_chromium
# shellcheck source=tests/django/django_site.sh
. "$here/django_site.sh"

django_site_in_a_temporary_directory
site=$django_url

mkdir recording
/usr/bin/python3 "$here/../har/record_har.py" "$chromium" recording/visit.har \
  "login=$site/admin/,admin,DJANGO_SUPERUSER_PASSWORD" \
  "visit=$site/admin/auth/user/" || fail "the browser's visit"

# The entries as "METHOD URL STATUS", and the content of the pages.
/usr/bin/python3 - recording/visit.har >entries.txt <<'PY'
import json, sys
for e in json.load(open(sys.argv[1]))["log"]["entries"]:
    print(e["request"]["method"], e["request"]["url"], e["response"]["status"])
PY
for want in "GET $site/admin/ 302" "GET $site/admin/login/?next=/admin/ 200" \
            "POST $site/admin/login/?next=/admin/ 302" \
            "GET $site/admin/ 200" "GET $site/admin/auth/user/ 200" \
            "GET $site/static/admin/css/base.css 200"; do
  grep -qxF "$want" entries.txt || fail "no entry $want in the recording: $(cat entries.txt)"
done
grep "/static/" entries.txt | grep -v " 200\$" && fail "the admin's static files did not all load"
/usr/bin/python3 - recording/visit.har "$site" <<'PY' || fail "the pages are not what the browser saw"
import json, sys
pages = {e["request"]["url"]: e["response"]["content"].get("text", "")
         for e in json.load(open(sys.argv[1]))["log"]["entries"]}
site = sys.argv[2]
assert "Site administration" in pages[site + "/admin/"], "no admin index"
assert 'class="field-username"' in pages[site + "/admin/auth/user/"], "no change list of users"
assert ">admin</a>" in pages[site + "/admin/auth/user/"], "the superuser is not in the list"
PY

mkdir run
cp recording/visit.har run/
cd run
"$bin/quenda-har" visit.har >convert.out 2>convert.err || fail "quenda-har: $(cat convert.err)"
rm visit.har  # the browser's own file holds the password; nothing of ours may
grep -q 'capture = csrfmiddlewaretoken regex name="csrfmiddlewaretoken" value="(\[^"\]+)"' \
  visit.txt.requests || fail "no capture of the login page's token: $(cat visit.txt.requests)"
# shellcheck disable=SC2016  # the request file's own ${NAME}
grep -qxF 'form = csrfmiddlewaretoken=${csrfmiddlewaretoken}' visit.txt.requests ||
  fail "the login does not send the captured token: $(cat visit.txt.requests)"
grep -qx "status 200" visit.txtadmin-auth-user-exp.head || fail "no head of the change list"
# The command that quenda-har prints, as it is, but for the pauses and 5 visits.
play=$(sed -n 's/^quenda-har: play with: quenda \(.*\) 1 1$/\1/p' convert.out)
# The browser got the pages gzip-compressed: the replay asks for them so too.
[[ "$play" == "--flow --requests visit.txt.requests --cookies --compressed visit.txt" ]] ||
  fail "the play command: $(cat convert.out)"
read -r -a options <<<"$play"
QUENDA_PASSWORD=$DJANGO_SUPERUSER_PASSWORD "$bin/quenda" --pauses=none "${options[@]}" 1 5 \
  >play.out 2>play.err || fail "play: $(cat play.err)"
"$bin/quenda-report" --check --workspace visit.txt --iterations 5 >check.out 2>&1 ||
  fail "the gate of the converted visit: $(cat check.out)"
[ -s TestResults.txt ] && fail "differences: $(head -c 2000 TestResults.txt)"
for head in visit.txtadmin-auth-user-exp.head visit.txtadmin-auth-user-act.head; do
  if ! grep -qx "decoded" "$head" || ! grep -qix "Content-Encoding: gzip" "$head"; then
    fail "$head is not of a page that came gzip-compressed and was decoded: $(cat "$head")"
  fi
done

cd ..
if grep -rlF -e "$DJANGO_SUPERUSER_PASSWORD" run; then fail "the password is in the files above"; fi
echo "Chromium's visit of the Django admin ($(wc -l <entries.txt) entries) converted and played 5 times"
