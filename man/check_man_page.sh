#!/usr/bin/env bash
# Renders a manual page as man(1) shows it and fails when groff or man warn,
# when mandb could not read its NAME line, or when a section or a text that
# the page must hold is missing.
#   man/check_man_page.sh PAGE [--sections S...] [--texts T...] [--options-of PROGRAM]
# --options-of runs PROGRAM --help and requires that the page's OPTIONS
# section lists the same options as the help (which PROGRAM prints from the
# table that its parser reads, as its own tests check).
set -euo pipefail

page=$1
shift
sections=()
texts=()
mode=
program=
while [ $# -gt 0 ]; do
  case $1 in
    --sections) mode=sections ;;
    --texts) mode=texts ;;
    --options-of)
      program=$2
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

# The options named in words such as --name, --name=VALUE or -h, each once.
option_words() {
  grep -oE -- '(^|[^A-Za-z0-9-])--?[A-Za-z][A-Za-z0-9-]*' | sed -E 's/^[^-]+//' | sort -u
}
if [ -n "$program" ]; then
  # The help's options: its lines that begin with an option, up to the gap
  # before their help.
  help_options=$("$program" --help | awk '/^  -/ {
      line = substr($0, 3); gap = index(line, "  "); print gap ? substr(line, 1, gap - 1) : line
    }' | option_words)
  # The page's: the tag line after each .TP of its OPTIONS section.
  page_options=$(awk '/^\.SH/ { in_options = ($0 ~ /^\.SH "?OPTIONS"?$/); tag = 0; next }
      in_options && tag { print; tag = 0 }
      in_options && /^\.TP/ { tag = 1 }' "$page" | sed -E 's/\\-/-/g; s/\\f[BIRP]//g' | option_words)
  while read -r option; do
    [ -z "$option" ] || fail "$program --help lists $option, its OPTIONS section does not"
  done < <(comm -23 <(echo "$help_options") <(echo "$page_options"))
  while read -r option; do
    [ -z "$option" ] || fail "its OPTIONS section lists $option, $program --help does not"
  done < <(comm -13 <(echo "$help_options") <(echo "$page_options"))
  [ -n "$help_options" ] || fail "$program --help lists no option"
fi

[ "$failed" -eq 0 ] && echo "$page: rendered without warnings, every section and text present"
exit "$failed"
