#!/usr/bin/env bash
# Renders a manual page as man(1) shows it and fails when groff or man warn,
# when mandb could not read its NAME line, or when a section or a text that
# the page must hold is missing.
#   man/check_man_page.sh PAGE [--sections S...] [--texts T...] [--options-of PROGRAM]
# --options-of runs PROGRAM --help and requires every --option it lists.
set -euo pipefail

page=$1
shift
sections=()
texts=()
mode=
while [ $# -gt 0 ]; do
  case $1 in
    --sections) mode=sections ;;
    --texts) mode=texts ;;
    --options-of)
      while read -r option; do texts+=("$option"); done \
        < <("$2" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u)
      shift
      ;;
    *) if [ "$mode" = sections ]; then sections+=("$1"); else texts+=("$1"); fi ;;
  esac
  shift
done

failed=0
fail() {
  echo "$page: $*" >&2
  failed=1
}

# Every warning groff knows (-ww), at the width of a usual terminal.
warnings=$(MANWIDTH=80 man -l --warnings=w "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "warnings when rendered:"$'\n'"$warnings"

# What whatis and apropos would show for the page.
lexgrog "$page" >/dev/null || fail "mandb cannot read its NAME section"

text=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
for section in "${sections[@]}"; do
  grep -qx -- "$section" <<<"$text" || fail "no section $section"
done
# A text may be broken across lines (the pages do not hyphenate).
flowing=$(tr -s '[:space:]' ' ' <<<"$text")
for wanted in "${texts[@]}"; do
  grep -qF -- "$wanted" <<<"$flowing" || fail "does not mention $wanted"
done

[ "$failed" -eq 0 ] && echo "$page: rendered without warnings, every section and text present"
exit "$failed"
