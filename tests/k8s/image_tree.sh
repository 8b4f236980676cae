#!/usr/bin/env bash
# The image short of building it (that needs a registry): the tree that
# `cmake --install` makes runs from wherever it is put, runtime-packages.sh
# names the packages its run stage installs, and every file the Containerfile
# copies from the work tree is there.
#   tests/k8s/image_tree.sh BUILD_DIR
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

prefix=$tmp/opt/quenda
cmake --install "$build" --prefix "$prefix" --strip >/dev/null

packages=$("$src/deploy/runtime-packages.sh" "$prefix") || fail "runtime-packages.sh fails on the installed tree"
grep -qx libcurl4 <<<"$packages" || fail "the run stage would miss libcurl4; it names: $packages"
for package in $packages; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    fail "runtime-packages.sh names $package, which is no installed package"
done

# The console texts come from lib/libquenda.so beside bin/: the usage text
# shows that the moved tree finds it.
status=0
"$prefix/bin/quenda" >"$tmp/usage" 2>&1 || status=$?
if [ "$status" -ne 1 ] || ! grep -q 'Usage' "$tmp/usage"; then
  fail "the installed quenda does not show its usage text (exit $status): $(head -c 300 "$tmp/usage")"
fi
"$prefix/bin/quenda-report" --help >/dev/null || fail "the installed quenda-report --help fails"

# COPY lines that take from the work tree (not --from=... of a stage).
while read -r source; do
  [ -e "$src/$source" ] || fail "the Containerfile copies $source, which is not in the work tree"
  case $source in
    deploy/*.sh) [ -x "$src/$source" ] || fail "$source must be executable: the image runs it by name" ;;
  esac
done < <(awk '$1 == "COPY" && $2 !~ /^--from=/ && $2 != "." { print $2 }' "$src/Containerfile")

[ "$failures" -eq 0 ] || exit 1
echo "image tree: runs from $prefix; run stage packages: $(tr "\n" " " <<<"$packages")"
