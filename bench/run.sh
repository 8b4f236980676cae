#!/usr/bin/env bash
# Runs every benchmark of a build and prints their figures:
#   bench/run.sh [build directory, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
# The peers that replay_cost_bench measures against and with: ab (Debian's
# apache2-utils) for the one-user rate, strace for the system calls, openssl
# for the HTTPS server; report_scale_bench loads its page in chromium.
if [ "$(id -u)" -eq 0 ]; then
  missing=()
  for p in apache2-utils strace openssl chromium; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get -o DPkg::Lock::Timeout=600 update -qq
    apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
  fi
fi
found=0
for b in "$build"/bin/*_bench; do
  [ -x "$b" ] || continue
  found=1
  echo "== $(basename "$b")"
  "$b"
done
[ "$found" -eq 1 ] || { echo "no benchmarks in $build/bin; build them first" >&2; exit 1; }
# The Slurm job array against the same users on one machine (as root, with
# the Slurm packages that tools/test.sh installs).
echo "== slurm_cycle.sh"
bench/slurm_cycle.sh "$build"
# The Django admin's visit with --flow against the plain order (python3-django
# and gunicorn, which tools/test.sh installs).
echo "== django_flow_bench.sh"
bench/django_flow_bench.sh "$build"
