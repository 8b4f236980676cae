#!/usr/bin/env bash
# The README's Quick start tried on a fresh Debian 12 machine: a bookworm
# minbase root with only git and ca-certificates added (and this machine's
# local CA certificates, as a machine behind a TLS-inspecting proxy has them),
# the committed tree copied in with `git archive HEAD`, and every command of
# the Quick start's code block run inside as root, exactly as written there
# (with CMAKE_BUILD_TYPE=Release in their environment: see inside() below).
# Fails, with the failing command's output, when any of them fails, or when
# a test skipped (the cluster simulation and the Slurm cluster alone may,
# where network namespaces cannot be made; they say so).
#
#   tools/fresh-debian.sh             (as root)
#   tools/fresh-debian.sh --root      only make the cached root if it is due,
#                                     and print its directory
#
# The root is made once with debootstrap from the mirror apt uses here and
# kept in $QUENDA_FRESH_CACHE (default /var/cache/quenda-fresh-debian); it is
# made again when older than a week. Every run works on a copy of it, so the
# cache holds no run's installs; only the .deb archives that apt downloaded
# are kept there, so that a later run installs without downloading them again.
# The copy lives in its own mount and PID namespace: its /proc, /dev, /sys and
# /run go away with the run, however it ends, and so does every process it
# started.
#
# QUENDA_FRESH_KEEP=1 keeps the copy (its path is printed) for a look inside.
set -euo pipefail
me=fresh-debian
src=$(cd "$(dirname "$0")/.." && pwd)
cache=${QUENDA_FRESH_CACHE:-/var/cache/quenda-fresh-debian}
suite=bookworm
max_age_days=7

say() { printf '%s: %s\n' "$me" "$*" >&2; }
die() {
  say "$*"
  exit 1
}

[ "$(id -u)" -eq 0 ] || die "needs root (debootstrap, chroot and mounts); run it as root"
git -C "$src" rev-parse --verify -q HEAD >/dev/null || die "$src is no git work tree with a commit"
git -C "$src" diff --quiet HEAD -- 2>/dev/null ||
  say "note: uncommitted changes in $src are not tried; the root gets HEAD"

export DEBIAN_FRONTEND=noninteractive
apt_get() { apt-get -o DPkg::Lock::Timeout=600 "$@"; }
if ! command -v debootstrap >/dev/null; then
  { apt_get update -qq && apt_get install -y -qq --no-install-recommends debootstrap; } >/dev/null ||
    die "cannot install debootstrap, which this check needs"
fi

# The Debian mirror that apt uses here (the first http(s) URI of a source of
# the suite), and the file of apt sources that the root gets, naming it.
host_sources=/etc/apt/sources.list.d/debian.sources
[ -f "$host_sources" ] || host_sources=/etc/apt/sources.list
mirror=$(sed -nE 's#^(URIs:[[:space:]]*|deb[[:space:]]+(\[[^]]*\][[:space:]]+)?)(https?://[^[:space:]]+/debian)/?([[:space:]].*)?$#\3#p' \
  "$host_sources" | head -n 1)
[ -n "$mirror" ] || die "no Debian mirror found in $host_sources"

mkdir -p "$cache/archives"
lock=$cache/lock
exec 9>"$lock"

# The cached root: debootstrap's minbase, with git, ca-certificates and this
# machine's local CA certificates; apt's sources as here. Made beside the old
# one and renamed into place, under the exclusive lock, so that a run that
# copies it (shared lock) never sees half of it.
root_is_fresh() {
  [ -f "$cache/root/.quenda-made" ] &&
    [ -z "$(find "$cache/root/.quenda-made" -mtime +$((max_age_days - 1)) 2>/dev/null)" ]
}
make_root() {
  local new=$cache/root.new
  rm -rf --one-file-system -- "$new"
  say "making the $suite minbase root in $cache/root (from $mirror)"
  debootstrap --variant=minbase --include=ca-certificates,git \
    --cache-dir="$cache/archives" "$suite" "$new" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
    die "debootstrap failed; the end of $cache/debootstrap.log:"$'\n'"$(tail -n 20 "$cache/debootstrap.log")"
  rm -f "$new/etc/apt/sources.list"
  cp -- "$host_sources" "$new/etc/apt/sources.list.d/"
  if compgen -G '/usr/local/share/ca-certificates/*.crt' >/dev/null; then
    cp -- /usr/local/share/ca-certificates/*.crt "$new/usr/local/share/ca-certificates/"
  fi
  chroot "$new" update-ca-certificates >>"$cache/debootstrap.log" 2>&1 ||
    die "update-ca-certificates failed in the new root; see $cache/debootstrap.log"
  # apt keeps what it downloads, as on an installed machine (a container's
  # clean-up rule would remove it).
  rm -f "$new/etc/apt/apt.conf.d/docker-clean"
  rm -f "$new"/var/cache/apt/archives/*.deb
  date -u +%FT%TZ >"$new/.quenda-made"
  rm -rf --one-file-system -- "$cache/root.old"
  [ ! -e "$cache/root" ] || mv -T -- "$cache/root" "$cache/root.old"
  mv -T -- "$new" "$cache/root"
  rm -rf --one-file-system -- "$cache/root.old"
}
flock -x 9
root_is_fresh || make_root
flock -u 9
if [ "${1:-}" = "--root" ]; then
  printf '%s\n' "$cache/root"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/var/tmp}/quenda-fresh.XXXXXX")
child=
cleanup() {
  local status=$?
  set +e
  if [ -n "$child" ]; then
    kill -TERM "$child" 2>/dev/null
    wait "$child" 2>/dev/null
  fi
  if [ "${QUENDA_FRESH_KEEP:-0}" = 1 ]; then
    say "the root is kept in $work/root"
  else
    # The mounts were made in the run's own namespace: none is seen here.
    rm -rf --one-file-system -- "$work"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

root=$work/root
flock -s 9
cp -a -- "$cache/root" "$root"
# The cached archives, linked in (copied where the two are on different file
# systems): apt replaces no file in place, so the cache is never changed.
if compgen -G "$cache/archives/*.deb" >/dev/null; then
  cp -al -- "$cache"/archives/*.deb "$root/var/cache/apt/archives/" 2>/dev/null ||
    cp -a -- "$cache"/archives/*.deb "$root/var/cache/apt/archives/"
fi
flock -u 9
rm -f -- "$root/.quenda-made"
# dpkg without an fsync after every file, as in Debian's container images:
# the one difference from a machine's own root, and only in its speed.
echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/quenda-fresh-unsafe-io"

tree=/root/quenda
mkdir -p "$root$tree"
git -C "$src" archive --format=tar HEAD | tar -x -C "$root$tree"

# The commands of the README's Quick start: its first sh code block, each
# line without its comment.
commands=$(awk '
  /^## / { in_section = ($0 == "## Quick start") }
  in_section && /^```sh$/ && !done { in_block = 1; next }
  in_block && /^```$/ { in_block = 0; done = 1; next }
  in_block { print }
' "$root$tree/README.md" | sed -E 's/[[:space:]]+#.*$//; /^[[:space:]]*$/d')
[ -n "$commands" ] || die "no commands found in the Quick start of README.md"
printf '%s\n' "$commands" >"$root/quick-start.txt"

# Inside: a fresh machine's root session in the clone, every command in turn,
# each one's output kept in its own log.
cat >"$root/quick-start.sh" <<'INSIDE'
#!/bin/bash
cd /root/quenda || exit 2
n=0
while IFS= read -r command; do
  n=$((n + 1))
  echo "== $command"
  started=$SECONDS
  if ! bash -c "$command" </dev/null >"/quick-start-$n.log" 2>&1; then
    echo "FAILED: $command"
    printf '%s\n%s\n' "$n" "$command" >/quick-start.failed
    exit 1
  fi
  echo "   passed in $((SECONDS - started)) s"
done </quick-start.txt
INSIDE
chmod +x "$root/quick-start.sh"

# The run's own mount and PID namespaces: the mounts and every process
# inside end with it.
inside() {
  local root=$1
  # The root is a mount point, as on a machine of its own (ip netns needs
  # that of /).
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
  mount --rbind /sys "$root/sys"
  mount -t tmpfs -o mode=755,nosuid,nodev tmpfs "$root/run"
  # The host's name resolution, for the package mirrors and the npm registry.
  cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  # The commands build Release: CMake takes the build type of a new build
  # tree from CMAKE_BUILD_TYPE in the environment, so the optimised build,
  # whose optimiser warns where the default build's does not (warnings are
  # errors), is this one, and CI builds and tests no Release of its own.
  local -a environment=(HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
    LANG=C.UTF-8 TERM=dumb CMAKE_BUILD_TYPE=Release)
  local name
  for name in http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY all_proxy ALL_PROXY; do
    [ -z "${!name:-}" ] || environment+=("$name=${!name}")
  done
  exec chroot "$root" /usr/bin/env -i "${environment[@]}" /quick-start.sh
}

say "running the Quick start in a fresh $suite root ($work/root):"
sed 's/^/    /' "$root/quick-start.txt" >&2
started=$SECONDS
status=0
unshare --mount --pid --fork --kill-child --propagation private \
  bash -c "$(declare -f inside); inside \"\$1\"" _ "$root" >&2 &
child=$!
wait "$child" || status=$?
child=

# Keep what apt downloaded for the next run: the archives of the packages now
# installed, linked back into the cache, and no older version of them.
flock -x 9
dpkg-query --admindir="$root/var/lib/dpkg" -W -f '${Package}_${Version}_${Architecture}.deb\n' |
  sed 's/:/%3a/' | sort >"$work/wanted"
debs_in() { find "$1" -maxdepth 1 -name '*.deb' -printf '%f\n' | sort; }
debs_in "$root/var/cache/apt/archives" >"$work/have"
while IFS= read -r deb; do
  [ -e "$cache/archives/$deb" ] || ln -- "$root/var/cache/apt/archives/$deb" "$cache/archives/$deb" 2>/dev/null ||
    cp -- "$root/var/cache/apt/archives/$deb" "$cache/archives/$deb"
done < <(comm -12 "$work/wanted" "$work/have")
debs_in "$cache/archives" | comm -23 - "$work/wanted" |
  while IFS= read -r deb; do rm -f -- "$cache/archives/$deb"; done
flock -u 9

if [ "$status" -ne 0 ]; then
  if [ -f "$root/quick-start.failed" ]; then
    log=$(sed -n 1p "$root/quick-start.failed")
    failed=$(sed -n 2p "$root/quick-start.failed")
    kept=${TMPDIR:-/var/tmp}/quenda-fresh-debian-failed.log
    cp -- "$root/quick-start-$log.log" "$kept"
    say "'$failed' failed on a fresh $suite machine; the end of its output (all of it in $kept):"
    tail -n 150 -- "$kept" >&2
  fi
  die "the Quick start failed in the fresh root (exit $status) after $((SECONDS - started)) s"
fi

# What the tests skipped: only what needs more than a chroot may skip.
test_log=$root$tree/build/Testing/Temporary/LastTest.log
[ -f "$test_log" ] || die "no test log in the root ($test_log): did the Quick start run the tests?"
skipped=$(grep -h -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*\*\*\*(Skipped|Not Run)' "$root"/quick-start-*.log || true)
gtest_skipped=$(grep -E '^\[  SKIPPED \] [A-Za-z0-9_/.]+ \(' "$test_log" | sort -u || true)
allowed='k8s_simulation|slurm_cluster'
unexpected=$(printf '%s\n' "$skipped" | grep -v -E " ($allowed) " | sed '/^$/d' || true)
if [ -n "$unexpected" ] || [ -n "$gtest_skipped" ]; then
  say "tests skipped on a fresh $suite machine that must run there:"
  printf '%s\n' "$unexpected" "$gtest_skipped" | sed '/^$/d; s/^/    /' >&2
  grep -h -B2 -E '^(SKIP: |.*Skipped: )' "$test_log" | head -n 40 >&2 || true
  exit 1
fi
summary=$(grep -h -E '^[0-9]+% tests passed' "$root"/quick-start-*.log | tail -n 1)
say "the Quick start passed on a fresh $suite machine in $((SECONDS - started)) s: $summary"
if [ -z "$skipped" ]; then
  say "no test skipped"
else
  say "skipped, as a chroot cannot give what they need:"
  while IFS= read -r line; do
    name=$(sed -E 's/.*Test +#[0-9]+: ([^ ]+) .*/\1/' <<<"$line")
    why=$(sed -n "/^[0-9]*\/[0-9]* Test: $name\$/,/^end time/p" "$test_log" | grep -m1 '^SKIP: ' || echo "(no reason given)")
    printf '    %s: %s\n' "$name" "$why" >&2
  done <<<"$skipped"
fi
