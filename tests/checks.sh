# shellcheck shell=bash
# The checks of the cluster tests' scripts (tests/k8s, tests/slurm), sourced:
#   check WHAT COMMAND ...   runs COMMAND; when it fails, WHAT is named on
#                            stderr and counted; $checks and $failures count
#   same ACTUAL EXPECTED     whether the two texts are the same; when not,
#                            the first lines of their difference on stderr
checks=0
failures=0
check() {
  local what=$1
  shift
  checks=$((checks + 1))
  if ! "$@"; then
    failures=$((failures + 1))
    echo "FAIL: $what" >&2
  fi
}
same() {
  [ "$1" = "$2" ] && return 0
  diff <(printf '%s\n' "$2") <(printf '%s\n' "$1") | head -n 10 | sed 's/^/    /' >&2
  return 1
}
