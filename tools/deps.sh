#!/usr/bin/env bash
# Makes sure the Debian packages that a build needs are installed.
#   tools/deps.sh [extra package ...]
# As root, missing packages are installed with apt-get; otherwise they are
# named, with the command that installs them, and the script fails.
set -euo pipefail

packages=(g++ cmake make pkg-config libcurl4-openssl-dev libcpp-httplib-dev
          libgtest-dev libbenchmark-dev libdtl-dev libre2-dev nlohmann-json3-dev "$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing missing packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "These Debian packages are missing: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
