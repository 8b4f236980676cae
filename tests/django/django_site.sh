# shellcheck shell=bash
# The Django site of tests/django/django_site.py for a test script, sourced:
#   . tests/django/django_site.sh
#   django_site_start DIR     (DJANGO_SUPERUSER_PASSWORD set: the password of admin)
#   ... "$django_url/admin/login/" ...
#   django_site_add_user NAME
#   django_site_visit         (tests.txt and requests.txt of the admin's visit, here)
#   django_site_stop          (also in the script's EXIT trap)
# or, for the whole script, django_site_in_a_temporary_directory.
# The site's process id is django_pid; it is stopped by that id however the
# script ends, and nothing else is. A machine without Django or gunicorn
# makes django_site_start skip or fail (tests/peers.sh), naming what is
# missing.

django_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/peers.sh
. "$django_here/../peers.sh"
django_pid=
django_dir=
# shellcheck disable=SC2034  # for the script that sources this one
django_url=

django_site_missing() {
  local missing=()
  [ -x /usr/bin/python3 ] || missing+=(python3)
  /usr/bin/python3 -c 'import django' 2>/dev/null || missing+=(python3-django)
  /usr/bin/python3 -c 'import gunicorn' 2>/dev/null || missing+=(gunicorn)
  echo "${missing[*]}"
}

django_site_start() {
  django_dir=$1
  local missing
  missing=$(django_site_missing)
  [ -z "$missing" ] || peer_missing "no $missing for /usr/bin/python3 (tools/test.sh installs it)"
  mkdir -p "$django_dir"
  /usr/bin/python3 "$django_here/django_site.py" serve "$django_dir" &
  django_pid=$!
  local _
  for _ in $(seq 600); do
    # The socket listens before the port is written: a request made from
    # then on waits for gunicorn's first worker.
    if [ -s "$django_dir/port" ]; then
      # shellcheck disable=SC2034
      django_url="http://127.0.0.1:$(cat "$django_dir/port")"
      return 0
    fi
    if ! kill -0 "$django_pid" 2>/dev/null; then
      echo "the Django site did not start:" >&2
      cat "$django_dir/error.log" >&2 2>/dev/null || true
      return 1
    fi
    sleep 0.1
  done
  echo "the Django site did not answer within 60 s" >&2
  return 1
}

django_site_add_user() {
  /usr/bin/python3 "$django_here/django_site.py" adduser "$django_dir" "$1"
}

# The admin's visit, written by hand, into the current directory: the
# workspace tests.txt (the login page, the login, the admin index, the change
# list of users) and its request file requests.txt, whose login takes the
# form's per-session token from the page before it and the password from
# QUENDA_PASSWORD. Played with --flow --cookies.
django_site_visit() {
  cat >tests.txt <<TESTS
login-page,$django_url/admin/login/?next=/admin/
login,$django_url/admin/login/?next=/admin/
index,$django_url/admin/
users,$django_url/admin/auth/user/
TESTS
  cat >requests.txt <<'REQUESTS'
# The admin's login: the form's per-session token from the page before it.
[login-page]
capture = csrf regex name="csrfmiddlewaretoken" value="([^"]+)"

[login]
method = POST
form = csrfmiddlewaretoken=${csrf}
form = username=admin
form = password=${QUENDA_PASSWORD}
form = next=/admin/
REQUESTS
}

# For a script: a fresh temporary directory as its current directory, the site
# started in site/ there (with a password of its own unless
# DJANGO_SUPERUSER_PASSWORD is set), and both gone however the script ends;
# `fail WHY` ends the script, showing the site's last errors.
django_site_in_a_temporary_directory() {
  django_work=$(mktemp -d)
  trap 'django_site_stop; rm -rf "$django_work"' EXIT
  cd "$django_work" || exit 1
  DJANGO_SUPERUSER_PASSWORD=${DJANGO_SUPERUSER_PASSWORD:-"pw&$RANDOM x=$RANDOM"}
  export DJANGO_SUPERUSER_PASSWORD
  django_site_start "$django_work/site"
}

fail() {
  echo "FAILED: $*" >&2
  [ -f "$django_dir/error.log" ] && tail -n 20 "$django_dir/error.log" >&2
  exit 1
}

django_site_stop() {
  if [ -n "$django_pid" ]; then
    kill -TERM "$django_pid" 2>/dev/null || true
    wait "$django_pid" 2>/dev/null || true
    django_pid=
  fi
}
