#!/usr/bin/env bash
# Makes sure the Debian packages that a build needs are installed.
#   tools/deps.sh [extra package ...]              the programs, the tests and the benchmarks
#   tools/deps.sh --programs [extra package ...]   the programs alone (-DBUILD_TESTING=OFF)
# As root, missing packages are installed with apt-get; otherwise they are
# named, with the command that installs them, and the script fails.
set -euo pipefail

# What quenda, libquenda.so and quenda-report build from (SQLite and libpq for
# quenda-report's history of runs).
packages=(g++ cmake make pkg-config libcurl4-openssl-dev libdtl-dev libre2-dev nlohmann-json3-dev
          libsqlite3-dev libpq-dev)
if [ "${1:-}" = "--programs" ]; then
  shift
else
  # cpp-httplib serves the demo site and the tests' loopback servers; the
  # tests link GoogleTest and GoogleMock, the benchmarks Google Benchmark.
  packages+=(libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev)
fi
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing missing packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Others may be installing at the same time: wait for dpkg's lock.
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "These Debian packages are missing: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
