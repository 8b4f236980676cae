#!/usr/bin/env bash
# The checks of the settings that the pod entry point and the gather step
# read from the environment, sourced by both (quenda-pod, quenda-gather).
# The sourcing script sets `me`, its name in the messages, first.

fail() {
  # shellcheck disable=SC2154  # me: set by the sourcing script
  printf '%s: %s\n' "$me" "$*" >&2
  exit 2
}

# A decimal count in a variable, without leading zeros that bash would read as
# octal; prints it.
count_of() {
  local name=$1 value=${!1-} min=$2
  case $value in
    '') fail "$name is not set; it should be a whole number of at least $min" ;;
    *[!0-9]* | 0?*) fail "$name is '$value'; it should be a whole number of at least $min, in plain digits" ;;
  esac
  [ ${#value} -le 6 ] || fail "$name is '$value', more than a run can hold"
  [ "$value" -ge "$min" ] || fail "$name is $value; it should be at least $min"
  printf '%s' "$value"
}

# A name that becomes one path component.
plain_name() {
  local name=$1 value=$2
  case $value in
    '' | . | .. | -* | */* | *[![:print:]]*)
      fail "$name is '$value'; it should be a plain file name (no '/', not starting with '-')" ;;
  esac
}
