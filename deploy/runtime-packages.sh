#!/usr/bin/env bash
# Names, one a line, the Debian packages whose shared libraries the programs
# and libraries of an installed tree link directly: what the image's run stage
# installs so that the tree runs there as it ran where it was built.
#   deploy/runtime-packages.sh PREFIX
# Fails, naming the library, when a linked library is missing or belongs to
# no package.
set -euo pipefail
me=runtime-packages
prefix=${1:?usage: deploy/runtime-packages.sh PREFIX}
[ -d "$prefix" ] || { echo "$me: $prefix is no directory" >&2; exit 2; }

package_of() {
  local path=$1 candidate owner
  # Debian's merged /usr: the loader may name /lib/... where dpkg knows
  # /usr/lib/..., or the other way round.
  for candidate in "$path" "/usr$path" "${path#/usr}" "$(realpath -- "$path")"; do
    if owner=$(dpkg-query -S -- "$candidate" 2>/dev/null); then
      printf '%s\n' "${owner%%:*}"
      return 0
    fi
  done
  return 1
}

packages_of_tree() {
  local file needed resolved library path
  while IFS= read -r -d '' file; do
    # Only ELF files: the tree may hold scripts and data as well.
    [ "$(head -c 4 -- "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
    needed=$(readelf -d -- "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
    resolved=$(ldd -- "$file")
    for library in $needed; do
      path=$(printf '%s\n' "$resolved" | awk -v lib="$library" '$1 == lib && $2 == "=>" { print $3 }')
      case $path in
        "$prefix"/*) continue ;;
        /*) ;;
        *) echo "$me: $file needs $library, which the loader does not find" >&2; return 1 ;;
      esac
      package_of "$path" ||
        { echo "$me: $library ($path, needed by $file) belongs to no Debian package" >&2; return 1; }
    done
  done < <(find "$prefix" -type f \( -perm -u+x -o -name '*.so*' \) -print0)
}

packages=$(packages_of_tree)
[ -n "$packages" ] || { echo "$me: no program or library in $prefix" >&2; exit 1; }
printf '%s\n' "$packages" | sort -u
