#!/usr/bin/env bash
# Every shell script of the tree through shellcheck: the build, test and CI
# scripts, the deployment's entry points and its Slurm batch scripts (which run
# in the image or on the nodes, where a quoting slip costs a cluster run). Sourced files are followed (-x).
#   tests/build/shellcheck.sh SOURCE_DIR
set -euo pipefail
command -v shellcheck >/dev/null ||
  { echo "shellcheck is missing; tools/deps.sh shellcheck installs it" >&2; exit 1; }
cd "$1"
scripts=()
while IFS= read -r -d '' script; do
  scripts+=("$script")
done < <(find tools deploy tests bench man \( -name '*.sh' -o -name '*.sbatch' \) -type f -print0 | sort -z)
scripts+=(.ci/run)
shellcheck -x "${scripts[@]}"
echo "shellcheck: ${#scripts[@]} scripts clean"
