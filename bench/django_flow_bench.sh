#!/usr/bin/env bash
# The admin's visit of a real Django site (tests/django) played with --flow
# against the plain order: the same workspace and request file, 20 iterations,
# --pauses=none, the two orders in turn 5 times; and the visit's pages without
# the login, which fetch the same in either order. Prints the median wall
# time of each, their ratio, the sum of the fetches' durations (what the site
# took) and how many fetches answered 200; asserts nothing. In the plain
# order each login after the first fails (403: the store holds the token
# that the first login rotated), which is what --flow is for, so the plain
# order does less of the site's work there.
#   bench/django_flow_bench.sh BUILD_DIR
set -euo pipefail

bin=$(cd "${1:-build}/bin" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/django/django_site.sh
. "$here/../tests/django/django_site.sh"

django_site_in_a_temporary_directory >/dev/null
export QUENDA_PASSWORD=$DJANGO_SUPERUSER_PASSWORD
mkdir run
cd run
django_site_visit
common=("$bin/quenda" --pauses=none --cookies)
mv requests.txt tests.requests
"${common[@]}" --flow --requests tests.requests tests.txt 0 >/dev/null

# The pages of the visit without the login: the same fetches in either order
# (the admin's pages send a visitor without a session to the login page).
grep -v '^login,' tests.txt >pages.txt
sed -n '/^\[login-page\]/,/^$/p' tests.requests >pages.requests
"${common[@]}" --flow --requests pages.requests pages.txt 0 >/dev/null

iterations=20
rounds=5
# One play of workspace $1: its wall time in ms, the sum of its durations in
# ms, and how many of its fetches had the status 200 ("wall sum ok").
play() {
  local workspace=$1 start end sum ok
  shift
  start=$(date +%s%N)
  "${common[@]}" "$@" --requests "${workspace%.txt}.requests" "$workspace" 1 "$iterations" \
    >/dev/null 2>&1 || true
  end=$(date +%s%N)
  sum=$(awk -F' - ' '{ s += $2 } END { print s + 0 }' PerformanceMetrics-1.txt)
  ok=$(grep -c '"mode":"play".*"status":200' Replays-1.jsonl || true)
  rm -f Replays-1.jsonl
  echo "$(( (end - start) / 1000000 )) $sum $ok"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for workspace in tests.txt pages.txt; do
  : >flow.txt
  : >plain.txt
  for _ in $(seq "$rounds"); do
    play "$workspace" --flow >>flow.txt
    play "$workspace" >>plain.txt
  done
  tests=$(wc -l <"$workspace")
  echo "$workspace ($tests tests: $(cut -d, -f1 "$workspace" | paste -sd' ')), $iterations iterations, median of $rounds runs:"
  for order in flow plain; do
    printf '  %-12s wall %5d ms, durations %5d ms, %d of %d fetches answered 200\n' \
      "$([ "$order" = flow ] && echo --flow: || echo plain:)" \
      "$(cut -d' ' -f1 "$order.txt" | median)" "$(cut -d' ' -f2 "$order.txt" | median)" \
      "$(cut -d' ' -f3 "$order.txt" | median)" $((tests * iterations))
  done
  awk -v f="$(cut -d' ' -f1 flow.txt | median)" -v p="$(cut -d' ' -f1 plain.txt | median)" \
    'BEGIN { printf "  wall ratio --flow / plain: %.2f\n", f / p }'
done
