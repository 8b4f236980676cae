#!/usr/bin/python3
"""A real Django site for the tests: a new project's admin under gunicorn.

  django_site.py serve DIR   make the project in DIR (django-admin
                             startproject, migrate, the superuser "admin"
                             with the password in DJANGO_SUPERUSER_PASSWORD),
                             then become gunicorn on a free port of
                             127.0.0.1, written to DIR/port; stop it with
                             SIGTERM to the process id that ran this
  django_site.py adduser DIR NAME   add the user NAME to the site's database

The listening socket is bound here and handed to gunicorn by its descriptor,
so the port in DIR/port is taken before anyone reads it, and the process
that the caller started is gunicorn's own master: stopping that one process
id stops the site. The admin's static files are collected and served by
Django's static view, which works with DEBUG off, so the pages are whole
(their styles and scripts load) as on a production site; and, as there, the
pages come gzip-compressed to a client that asks for it.
"""
import os
import socket
import subprocess
import sys

PROJECT = "mysite"

SETTINGS = """
# The test site's own settings, after the ones startproject wrote.
DEBUG = False
ALLOWED_HOSTS = ["127.0.0.1", "localhost"]
STATIC_ROOT = BASE_DIR / "static"
# Pages compressed for the clients that ask, as most production sites do.
MIDDLEWARE.insert(0, "django.middleware.gzip.GZipMiddleware")
"""

URLS = """
# The admin's styles and scripts, served by Django itself under gunicorn.
from django.conf import settings
from django.urls import re_path
from django.views.static import serve

urlpatterns += [
    re_path(r"^static/(?P<path>.*)$", serve, {"document_root": settings.STATIC_ROOT}),
]
"""


def manage(directory, *args, **kwargs):
    subprocess.run([sys.executable, os.path.join(directory, PROJECT, "manage.py"), *args],
                   check=True, stdout=subprocess.DEVNULL, **kwargs)


def make(directory):
    if "DJANGO_SUPERUSER_PASSWORD" not in os.environ:
        sys.exit("django_site.py: set DJANGO_SUPERUSER_PASSWORD, the password of the user admin")
    subprocess.run([sys.executable, "-m", "django", "startproject", PROJECT],
                   cwd=directory, check=True)
    package = os.path.join(directory, PROJECT, PROJECT)
    with open(os.path.join(package, "settings.py"), "a") as settings:
        settings.write(SETTINGS)
    with open(os.path.join(package, "urls.py"), "a") as urls:
        urls.write(URLS)
    manage(directory, "migrate", "--noinput")
    manage(directory, "collectstatic", "--noinput")
    manage(directory, "createsuperuser", "--noinput", "--username", "admin",
           "--email", "admin@example.com")


def serve(directory):
    directory = os.path.abspath(directory)
    make(directory)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    listener.set_inheritable(True)
    port_file = os.path.join(directory, "port")
    with open(port_file + ".new", "w") as f:
        f.write("%d\n" % listener.getsockname()[1])
    os.rename(port_file + ".new", port_file)
    os.chdir(os.path.join(directory, PROJECT))
    os.execv(sys.executable, [
        sys.executable, "-m", "gunicorn", "--bind", "fd://%d" % listener.fileno(),
        "--workers", "2", "--access-logfile", os.path.join(directory, "access.log"),
        "--error-logfile", os.path.join(directory, "error.log"),
        PROJECT + ".wsgi"])


def add_user(directory, name):
    manage(directory, "shell", "-c",
           "import os\n"
           "from django.contrib.auth.models import User\n"
           "User.objects.create_user(os.environ['DJANGO_SITE_USER'])",
           env={**os.environ, "DJANGO_SITE_USER": name})


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "serve":
        serve(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "adduser":
        add_user(os.path.abspath(sys.argv[2]), sys.argv[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
