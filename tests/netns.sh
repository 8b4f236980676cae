# shellcheck shell=bash
# Machines of a cluster played out on this one, for the cluster tests
# (tests/k8s, tests/slurm): network namespaces on one bridge, at private
# addresses that exist only inside them, and the demo site in the bridge's
# namespace. Sourced; the sourcing script defines skip (exit 77 with the
# reason) and die, and calls netns_cleanup on every exit.
#
#   netns_start TAG NET     the site's namespace TAG-site, with the bridge at
#                           NET.1; skips where namespaces or bridges cannot be
#                           made. TAG names every namespace of the test: give
#                           it the process id, so that runs beside it (and
#                           other tests) never meet its namespaces.
#   netns_add NAME HOST     namespace TAG-NAME, linked to the bridge at NET.HOST
#   netns_site BUILD_DIR LOG_DIR
#                           the demo server in the site's namespace, reachable
#                           at http://NET.1:8080 ($netns_site_url) from every
#                           other namespace
#   netns_cleanup           every process in the namespaces stopped (TERM,
#                           then KILL), by process id, and the namespaces
#                           deleted; only the namespaces made here
netns_tag=
netns_net=
# shellcheck disable=SC2034  # read by the sourcing script
netns_site_url=
declare -a netns_names=()

netns_start() {
  local err
  netns_tag=$1
  netns_net=$2
  err=$(mktemp)
  if ! ip netns add "$netns_tag-site" 2>"$err"; then
    skip "network namespaces are unavailable here: $(cat "$err"; rm -f "$err")"
  fi
  netns_names+=("$netns_tag-site")
  if ! ip netns exec "$netns_tag-site" true 2>"$err" ||
     ! ip -n "$netns_tag-site" link add br0 type bridge 2>"$err"; then
    skip "network namespaces with bridge links are unavailable here: $(cat "$err"; rm -f "$err")"
  fi
  rm -f "$err"
  ip -n "$netns_tag-site" link set lo up
  ip -n "$netns_tag-site" addr add "$netns_net.1/24" dev br0
  ip -n "$netns_tag-site" link set br0 up
}

netns_add() {
  local name=$1 host=$2 ns=$netns_tag-$1
  ip netns add "$ns"
  netns_names+=("$ns")
  ip -n "$ns" link set lo up
  ip -n "$netns_tag-site" link add "$name" type veth peer name eth0 netns "$ns"
  ip -n "$netns_tag-site" link set "$name" master br0 up
  ip -n "$ns" addr add "$netns_net.$host/24" dev eth0
  ip -n "$ns" link set eth0 up
}

# The demo site listens on its namespace's loopback only; socat makes it the
# site's address, as a Service would.
netns_site() {
  local build=$1 logs=$2 ns=$netns_tag-site reachable=0
  ip netns exec "$ns" "$build/bin/demo_server" --port-file "$logs/site-port" >"$logs/site.log" 2>&1 &
  for _ in $(seq 100); do [ -s "$logs/site-port" ] && break; sleep 0.05; done
  [ -s "$logs/site-port" ] || die "the demo server did not start: $(cat "$logs/site.log")"
  ip netns exec "$ns" socat "TCP-LISTEN:8080,bind=$netns_net.1,fork,reuseaddr" \
    "TCP:127.0.0.1:$(cat "$logs/site-port")" 2>>"$logs/site.log" &
  for _ in $(seq 100); do
    # shellcheck disable=SC2016  # expanded by the inner shell
    if ip netns exec "${netns_names[1]:-$ns}" bash -c 'exec 3<>"/dev/tcp/$1/8080"' _ "$netns_net.1" 2>/dev/null; then
      reachable=1
      break
    fi
    sleep 0.05
  done
  [ "$reachable" -eq 1 ] || die "the site is not reachable from the other namespaces: $(cat "$logs/site.log")"
  # shellcheck disable=SC2034  # read by the sourcing script
  netns_site_url=http://$netns_net.1:8080
}

# The processes of one namespace (each one's network namespace is that one).
netns_pids() {
  ip netns pids "$1" 2>/dev/null
}

netns_cleanup() {
  local ns pid alive
  for ns in "${netns_names[@]}"; do
    for pid in $(netns_pids "$ns"); do kill -TERM "$pid" 2>/dev/null; done
  done
  for _ in $(seq 50); do
    alive=0
    for ns in "${netns_names[@]}"; do
      [ -z "$(netns_pids "$ns")" ] || alive=1
    done
    [ "$alive" -eq 1 ] || break
    sleep 0.1
  done
  for ns in "${netns_names[@]}"; do
    for pid in $(netns_pids "$ns"); do kill -KILL "$pid" 2>/dev/null; done
    ip netns del "$ns" 2>/dev/null
  done
  netns_names=()
}
