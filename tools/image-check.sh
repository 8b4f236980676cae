#!/usr/bin/env bash
# The cluster image built from the Containerfile and tried, without a
# registry or a daemon: the cached bookworm minbase root of
# tools/fresh-debian.sh imported as the base image, the committed tree (`git
# archive HEAD`) built with buildah, and then inside the image:
#   quenda --version and quenda-report --version, as the image's user 10001;
#   the pod entry point (quenda-pod) running 5 users against the demo server,
#   which runs on this machine's 127.0.0.1;
#   the gather step (quenda-gather) over what the pod published: PASSED on
#   pages as recorded, FAILED on a page that changed.
#
#   tools/image-check.sh          (as root)
#
# QUENDA_IMAGE_KEEP=1 keeps the image, as localhost/quenda:check.
set -euo pipefail
me='image-check'
src=$(cd "$(dirname "$0")/.." && pwd)
cache=${QUENDA_FRESH_CACHE:-/var/cache/quenda-fresh-debian}
image=localhost/quenda:check
base_repo=localhost/quenda-fresh-bookworm

say() { printf '%s: %s\n' "$me" "$*" >&2; }
die() {
  say "$*"
  exit 1
}

[ "$(id -u)" -eq 0 ] || die "needs root (buildah with chroot isolation); run it as root"
export DEBIAN_FRONTEND=noninteractive
if ! command -v buildah >/dev/null || ! command -v podman >/dev/null; then
  { apt-get -o DPkg::Lock::Timeout=600 update -qq &&
    apt-get -o DPkg::Lock::Timeout=600 install -y -qq buildah podman; } >/dev/null ||
    die "cannot install buildah and podman"
fi

started=$SECONDS
root=$(QUENDA_FRESH_CACHE=$cache "$src/tools/fresh-debian.sh" --root)
work=$(mktemp -d "${TMPDIR:-/var/tmp}/quenda-image.XXXXXX")
container=
server=
cleanup() {
  local status=$?
  set +e
  [ -z "$server" ] || { kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; }
  [ -z "$container" ] || buildah rm "$container" >/dev/null 2>&1
  [ "${QUENDA_IMAGE_KEEP:-0}" = 1 ] || buildah rmi "$image" >/dev/null 2>&1
  rm -rf --one-file-system -- "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# The base image: the cached root as it was made, imported once for each
# making of it. Older imports of it are removed.
exec 9>"$cache/lock"
flock -s 9
made=$(tr -c 'A-Za-z0-9\n' - <"$root/.quenda-made" | head -n 1)
base=$base_repo:$made
if ! podman image exists "$base"; then
  say "importing the cached root as $base"
  tar -C "$root" --exclude=./.quenda-made -c . | podman import -q - "$base" >/dev/null ||
    die "podman import of $root failed"
fi
# The .deb archives fresh-debian.sh keeps, linked into a directory of this
# run that the build's apt-get uses, so that the build downloads only what
# is new.
mkdir -p "$work/archives"
if compgen -G "$cache/archives/*.deb" >/dev/null; then
  cp -al -- "$cache"/archives/*.deb "$work/archives/" 2>/dev/null ||
    cp -a -- "$cache"/archives/*.deb "$work/archives/"
fi
flock -u 9
podman images --format '{{.Repository}}:{{.Tag}}' "$base_repo" 2>/dev/null |
  grep -vx "$base" | xargs -r podman rmi >/dev/null 2>&1 || true

# The committed tree, as a user's clone holds it.
mkdir -p "$work/context"
git -C "$src" archive --format=tar HEAD | tar -x -C "$work/context"

say "building $image from the Containerfile on $base"
if ! buildah bud --isolation chroot --pull=never --network host --build-arg "BASE=$base" \
  --volume "$work/archives:/var/cache/apt/archives" -t "$image" -f Containerfile "$work/context" \
  >"$work/build.log" 2>&1; then
  tail -n 60 "$work/build.log" >&2
  die "the image did not build (above: the end of buildah's output)"
fi
built=$((SECONDS - started))
flock -x 9
for deb in "$work"/archives/*.deb; do
  [ -e "$deb" ] || continue
  [ -e "$cache/archives/${deb##*/}" ] || ln -- "$deb" "$cache/archives/" 2>/dev/null || cp -- "$deb" "$cache/archives/"
done
flock -u 9

checks=0
failures=0
check() {
  local what=$1
  shift
  checks=$((checks + 1))
  if "$@"; then
    say "ok: $what"
  else
    failures=$((failures + 1))
    say "FAIL: $what"
  fi
}

# The build stage installs what the programs build from, and no test library.
installed=$(sed -n 's/^Installing missing packages: //p' "$work/build.log" | head -n 1)
no_test_library() { [ -n "$1" ] && ! grep -qE 'lib(gtest|gmock|benchmark)-dev' <<<"$1"; }
check "the build stage installs no test library (it installs: $installed)" no_test_library "$installed"

container=$(buildah from --pull=never "$image")
# in_image [buildah run options] -- COMMAND...: as the image's user, on this
# machine's network (the demo server is on its 127.0.0.1).
in_image() {
  buildah run --isolation chroot --network host --env no_proxy=127.0.0.1 --env NO_PROXY=127.0.0.1 "$@"
}
version=$(sed -nE 's/^project\(quenda VERSION ([0-9.]+).*/\1/p' "$work/context/CMakeLists.txt")
out=$(in_image "$container" -- quenda --version 2>&1) || true
check "quenda --version in the image says quenda $version (it printed: $out)" [ "$out" = "quenda $version" ]
out=$(in_image "$container" -- quenda-report --version 2>&1) || true
check "quenda-report --version in the image names version $version (it printed: $out)" \
  grep -q "$version" <<<"$out"
out=$(in_image "$container" -- id -u 2>&1) || true
check "the image runs as user 10001 (id -u: $out)" [ "$out" = 10001 ]

# The demo site on this machine's loopback.
deps_out=$("$src/tools/deps.sh" 2>&1) || die "tools/deps.sh failed: $deps_out"
if ! { cmake -S "$src" -B "$src/build" -DQUENDA_WERROR=ON &&
  cmake --build "$src/build" -j "$(nproc)" --target demo_server; } >"$work/cmake.log" 2>&1; then
  tail -n 30 "$work/cmake.log" >&2
  die "the demo server did not build"
fi
"$src/build/bin/demo_server" --port-file "$work/port" >"$work/server.log" 2>&1 &
server=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
[ -s "$work/port" ] || die "the demo server did not start: $(cat "$work/server.log")"
site=http://127.0.0.1:$(cat "$work/port")

# workspace NAME TEST,URL...: a workspace directory as its ConfigMap holds
# it, the expected replies recorded by the image's quenda.
workspace() {
  local dir=$work/$1
  shift
  mkdir -p "$dir"
  printf '%s\n' "$@" >"$dir/tests.txt"
  chown -R 10001:10001 "$dir"
  in_image --volume "$dir:/workspace" --workingdir /workspace "$container" -- \
    quenda --quiet tests.txt 0 >"$dir.log" 2>&1 || die "recording in the image failed: $(cat "$dir.log")"
  rm -f "$dir/TestResults.txt"
}
mkdir -p "$work/shared"
chown 10001:10001 "$work/shared"
users=5
iterations=2
# pod_and_gather RUN WORKSPACE: one pod of 5 users, then the gather step; the
# gather's exit status in $gathered.
pod_and_gather() {
  local run=$1 dir=$work/$2 status=0
  local -a settings=(--env QUENDA_RUN="$run" --env QUENDA_ITERATIONS="$iterations"
    --volume "$dir:/etc/quenda/workspace:ro" --volume "$work/shared:/shared")
  in_image "${settings[@]}" --env JOB_COMPLETION_INDEX=0 --env QUENDA_USERS_PER_POD="$users" \
    --env QUENDA_OPTIONS=--pauses=none "$container" -- quenda-pod >"$work/$run-pod.log" 2>&1 || status=$?
  check "run $run: quenda-pod ran $users users and exited 0 (it exited $status: $(tail -n 3 "$work/$run-pod.log"))" \
    [ "$status" -eq 0 ]
  check "run $run: the pod published a metrics file for each user" \
    [ "$(find "$work/shared/$run/pod-0" -name 'PerformanceMetrics-*.txt' 2>/dev/null | wc -l)" -eq "$users" ]
  gathered=0
  in_image "${settings[@]}" --env QUENDA_PODS=1 "$container" -- quenda-gather >"$work/$run-gather.log" 2>&1 ||
    gathered=$?
}

workspace unchanged "home,$site/" "catalogue,$site/catalogue"
pod_and_gather unchanged unchanged
check "run unchanged: quenda-gather exits 0 (it exited $gathered)" [ "$gathered" -eq 0 ]
check "run unchanged: the verdict is PASSED" \
  [ "$(head -n 1 "$work/shared/unchanged/verdict/verdict.txt" 2>/dev/null)" = PASSED ]

# The news page counts its visitors: every replay differs from the recording.
workspace changed "home,$site/" "news,$site/news"
pod_and_gather changed changed
check "run changed: quenda-gather exits 1 (it exited $gathered)" [ "$gathered" -eq 1 ]
check "run changed: the verdict is FAILED" \
  [ "$(head -n 1 "$work/shared/changed/verdict/verdict.txt" 2>/dev/null)" = FAILED ]
check "run changed: each of the $((users * iterations)) news replays gave a results line" \
  [ "$(grep -c '^tests\.txtnews,  Failed,' "$work/shared/changed/pod-0/TestResults.txt" 2>/dev/null)" -eq $((users * iterations)) ]

if [ "$failures" -ne 0 ]; then
  for log in "$work"/*-pod.log "$work"/*-gather.log; do
    say "--- ${log##*/}"
    sed 's/^/    /' "$log" >&2
  done
  die "$failures of $checks checks failed"
fi
say "the image built in $built s; $checks checks passed; $((SECONDS - started)) s in all"
