# shellcheck shell=bash
# For the test scripts, sourced: `peer_missing WHY` ends a test whose peer is
# not installed. Where the peers are optional it exits 77, which ctest counts
# as skipped, saying why; where they are required (QUENDA_REQUIRE_PEERS=1,
# which tools/test.sh sets after it installed them) it fails, as the C++
# tests do (tests/peers.h). What the machine cannot give (root, network
# namespaces) is a plain exit 77. `peer_chromium` sets $chromium to the
# browser the tests drive: $QUENDA_CHROMIUM, else chromium or
# chromium-browser on PATH; without one, the peer is missing.
peer_missing() {
  if [ "${QUENDA_REQUIRE_PEERS:-}" = 1 ]; then
    echo "$*, and QUENDA_REQUIRE_PEERS=1 requires it" >&2
    exit 1
  fi
  echo "$*: skipped"
  exit 77
}

peer_chromium() {
  chromium=${QUENDA_CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}
  [ -n "$chromium" ] || peer_missing "no chromium on PATH and QUENDA_CHROMIUM is not set (tools/test.sh installs it)"
}
