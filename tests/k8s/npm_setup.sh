#!/usr/bin/env bash
# Puts the manifest checks and the npm packages they import (package-lock.json)
# into the build tree, where node resolves them; installs again only when the
# lock file changed.
#   tests/k8s/npm_setup.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
bin=$2
mkdir -p "$bin"
cp "$src/package.json" "$src/package-lock.json" "$src/manifests.mjs" "$src/manifests.test.mjs" "$bin/"
stamp=$bin/node_modules/.installed-from-lock
if ! cmp -s "$src/package-lock.json" "$stamp"; then
  (cd "$bin" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$src/package-lock.json" "$stamp"
fi
