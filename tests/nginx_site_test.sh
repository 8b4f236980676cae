#!/usr/bin/env bash
# The gate on a real web server: Debian's nginx, started by this test on a
# free 127.0.0.1 port with a configuration of its own in a temporary
# directory and stopped by its process id, serves two of Debian's HTML
# manuals, a minified one-line copy, and a page of 2 MB whose tail past the
# first 500 KB nginx sends at 5 MB/s. Its server-side includes put a time and
# a request id into every page, as a real site's templates put dates and
# tokens. The play is learned from, then:
#   - the unchanged site passes with the learned masks;
#   - the big page is timed whole: its span holds the slowed tail;
#   - a changed word on any page, or a price beside the token on the
#     minified line, fails the gate.
#   nginx_site_test.sh BIN_DIR
set -euo pipefail

bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/peers.sh
. "$here/peers.sh"
nginx=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx" ] || peer_missing "no nginx (Debian package nginx)"
command -v ss >/dev/null || peer_missing "no ss (Debian package iproute2)"
manuals=(/usr/share/doc/base-passwd/users-and-groups.html /usr/share/doc/libre2-9/syntax.html)
# A machine that leaves out packages' documentation (dpkg's path-exclude)
# cannot give them.
for m in "${manuals[@]}"; do
  [ -f "$m" ] || { echo "no $m (is /usr/share/doc excluded?): skipped"; exit 77; }
done

work=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  [ -f "$work/nginx/error.log" ] && tail -n 20 "$work/nginx/error.log" >&2
  exit 1
}

mkdir -p "$work/nginx/html" "$work/run"
html=$work/nginx/html
# What varies from request to request, as a template would put it.
served='<p>Served <!--# echo var="date_gmt" --> (<!--# echo var="msec" -->) for request <!--# echo var="request_id" --></p>'
cp "${manuals[0]}" "$html/users.html"
cp "${manuals[1]}" "$html/syntax.html"
# The DocBook manual writes a tag's ">" at the start of the next line.
sed -i "0,/^><\/H1\$/s||&\n><P\n>${served#<p>}|; s|</p>\$|</P|" "$html/users.html"
sed -i "0,/^<body>\$/s||&\n$served|" "$html/syntax.html"
for page in users syntax; do
  grep -q 'echo var="request_id"' "$html/$page.html" || fail "no place for the includes in $page.html"
done
# The regex manual on one line, with a token beside a price.
{
  tr -d '\n' <"$html/syntax.html"
  echo '<form><input name="csrf" value="<!--# echo var="request_id" -->"><input name="price" value="42"></form>'
} >"$html/minified.html"
# 2 MB of lines; the lines past the first 500 KB come slowly.
awk 'BEGIN { for (i = 0; i < 26000; i++) printf "<tr><td>row %06d</td><td>%s</td></tr>\n", i, "abcdefghijklmnopqrstuvwxyz0123456789ABCD" }' \
  >"$html/big.html"
size=$(stat -c %s "$html/big.html")

# A port that was free a moment ago: another test may take it before nginx
# binds it. nginx then ends, and is started again on another port; and it
# counts as up only when its own process listens there (ss names the
# listener's process), for a connect would reach the other test's server
# or, at a full accept queue, hang.
mkdir -p "$work/nginx/tmp"
site=
for _attempt in 1 2 3 4 5; do
  port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events {}
http {
  access_log off;
  client_body_temp_path $work/nginx/tmp;
  proxy_temp_path $work/nginx/tmp;
  fastcgi_temp_path $work/nginx/tmp;
  uwsgi_temp_path $work/nginx/tmp;
  scgi_temp_path $work/nginx/tmp;
  types { text/html html; }
  server {
    listen 127.0.0.1:$port;
    root $html;
    ssi on;
    location = /big.html {
      ssi off;
      limit_rate_after 500k;
      limit_rate 5m;
    }
  }
}
CONF
  : >"$work/nginx/error.log"
  "$nginx" -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>"$work/nginx/start.log" &
  server=$!
  for _ in $(seq 1 600); do
    if ss -Hltnp "sport = :$port" | grep -q "pid=$server,"; then
      site=http://127.0.0.1:$port
      break 2
    fi
    kill -0 "$server" 2>/dev/null || break
    sleep 0.05
  done
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  server=
  grep -q "Address already in use" "$work/nginx/start.log" "$work/nginx/error.log" 2>/dev/null ||
    fail "nginx did not start on 127.0.0.1:$port: $(cat "$work/nginx/start.log")"
done
[ -n "$site" ] || fail "nginx found no free port: $(cat "$work/nginx/start.log")"
export no_proxy="127.0.0.1${no_proxy:+,$no_proxy}" NO_PROXY="127.0.0.1${NO_PROXY:+,$NO_PROXY}"

cd "$work/run"
cat >tests.txt <<TESTS
users,$site/users.html
syntax,$site/syntax.html
minified,$site/minified.html
big,$site/big.html
TESTS
quenda() { "$bin/quenda" --pauses=none "$@" >>quenda.log 2>&1; }
report() { "$bin/quenda-report" "$@"; }

quenda tests.txt 0 || fail "the recording: $(cat quenda.log)"
quenda tests.txt 1 5 || fail "the play: $(cat quenda.log)"
status=0
report --learn-masks learned.txt --workspace tests.txt >learn.out 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "learning exited $status: $(cat learn.out)"
for t in users syntax minified; do
  grep -qxF "[tests.txt$t]" learned.txt || fail "nothing learned for $t: $(cat learned.txt)"
done
# A mask that holds today's date would fail the unchanged site tomorrow.
if grep -v '^#' learned.txt | grep -E '[0-9]{2}-[A-Z][a-z]{2}-[0-9]{4}'; then
  fail "a learned pattern holds today's date: $(cat learned.txt)"
fi
status=0
report --check --workspace tests.txt --ignore-file learned.txt >check.out 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "the unchanged site with the learned masks exited $status: $(cat check.out) $(cat learned.txt)"

# The big page: read whole, timed whole. 1.5 MB at 5 MB/s take 0.3 s.
/usr/bin/python3 - "$size" <<'PY' || fail "the big page's replays were not timed whole"
import json, sys
size = int(sys.argv[1])
spans = []
for line in open("Replays-1.jsonl"):
    r = json.loads(line)
    if r["test"] == "big" and r["mode"] == "play":
        assert r["bytes"] == size and r.get("cut"), r
        spans.append(r["span_us"])
assert len(spans) == 5 and min(spans) >= 250000, spans
PY

# A changed word on every page, and the price beside the token.
sed -i '0,/>Users and Groups</s//>Users or Groups</' "$html/users.html"
sed -i 's/Single characters/Single character/' "$html/syntax.html"
sed -i 's/name="price" value="42"/name="price" value="43"/' "$html/minified.html"
grep -q 'Users or Groups' "$html/users.html" || fail "no word to change in users.html"
quenda tests.txt 1 2 || fail "the play after the change: $(cat quenda.log)"
status=0
report --check --workspace tests.txt --ignore-file learned.txt >changed.out 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "the changed site exited $status, not 1: $(cat changed.out)"
for t in users syntax minified; do
  grep -E "^tests\.txt$t +.*FAILED" changed.out >/dev/null ||
    fail "the change of $t passed the learned masks: $(cat changed.out) $(cat learned.txt)"
done
grep -E '^tests\.txtbig +.*passed' changed.out >/dev/null || fail "the big page: $(cat changed.out)"
echo "ok: learned on nginx's pages, the unchanged site passed, every change failed"
