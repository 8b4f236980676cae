#!/usr/bin/env bash
# What a build of the programs alone asks of the machine: configured with
# -DBUILD_TESTING=OFF where pkg-config knows no cpp-httplib, it still makes
# quenda, quenda-report and libquenda.so (without the demo server), and a
# missing dtl stops the configure step with the package to install, not the
# compiler halfway through the build.
#   configure.sh SOURCE_DIR DTL_INCLUDE_DIR
set -euo pipefail
source_dir=$1
dtl_dir=$2

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Every .pc file that pkg-config finds, but cpp-httplib's.
mkdir "$tmp/pc"
IFS=: read -r -a pc_dirs <<<"$(pkg-config --variable pc_path pkg-config)"
for dir in "${pc_dirs[@]}"; do
  for pc in "$dir"/*.pc; do
    [ -e "$pc" ] || continue
    name=$(basename "$pc")
    [ "$name" = cpp-httplib.pc ] || [ -e "$tmp/pc/$name" ] || ln -s "$pc" "$tmp/pc/$name"
  done
done
PKG_CONFIG_LIBDIR=$tmp/pc pkg-config --exists cpp-httplib && fail "cpp-httplib is still visible"

if ! PKG_CONFIG_LIBDIR=$tmp/pc cmake -S "$source_dir" -B "$tmp/programs" \
       -DBUILD_TESTING=OFF -DQUENDA_WERROR=ON >"$tmp/programs.log" 2>&1; then
  cat "$tmp/programs.log" >&2
  fail "without cpp-httplib and the tests, the configure step fails"
fi
grep -q "no demo_server" "$tmp/programs.log" || fail "the configure step does not say that the demo server is left out"
cmake --build "$tmp/programs" --target help >"$tmp/targets.txt"
for target in quenda quenda-report quenda_timing; do
  grep -qx "\.\.\. $target" "$tmp/targets.txt" || fail "no target $target without cpp-httplib"
done
! grep -qx "\.\.\. demo_server" "$tmp/targets.txt" || fail "demo_server is a target without cpp-httplib"

# The tests' servers do need it.
if PKG_CONFIG_LIBDIR=$tmp/pc cmake -S "$source_dir" -B "$tmp/tests" >"$tmp/tests.log" 2>&1; then
  fail "the tests configure without cpp-httplib"
fi

# dtl is headers only: hide the directory it was found in.
if cmake -S "$source_dir" -B "$tmp/nodtl" -DBUILD_TESTING=OFF -DCMAKE_IGNORE_PATH="$dtl_dir" \
     >"$tmp/nodtl.log" 2>&1; then
  fail "the configure step succeeds without dtl"
fi
grep -q "libdtl-dev" "$tmp/nodtl.log" || { cat "$tmp/nodtl.log" >&2; fail "the failed configure step does not name libdtl-dev"; }
echo "ok"
