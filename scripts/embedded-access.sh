#!/usr/bin/env bash
# Exits 1 with an explanation when this user cannot open local databases, as
# nullcheck-cli explains the same failure: the embedded engine keeps its lock
# files in one directory ($FIREBIRD_LOCK, else /tmp/firebird), which Debian's
# server package leaves to the group firebird (mode 0770). `make run` and
# `make test` call it before anything is built, since the demo database and
# the tests are made through the embedded engine.
set -euo pipefail

dir="${FIREBIRD_LOCK:-/tmp/firebird}"
[ "$dir" = / ] || dir="${dir%/}"
# A missing directory is made by the engine on first use.
if [ ! -e "$dir" ] || { [ -r "$dir" ] && [ -w "$dir" ] && [ -x "$dir" ]; }; then
  exit 0
fi

user="$(id -un)"
group="$(stat -c %G "$dir")"
mode="$(stat -c %a "$dir")"
{
  printf 'The embedded engine keeps its lock files in %s (owner %s, group %s, mode %04o), and user %s may not use it.\n' \
    "$dir" "$(stat -c %U "$dir")" "$group" "0$mode" "$user"
  if (((8#$mode & 8#070) != 8#070)); then
    echo "Only its owner may use it; the demo database and the tests need it."
  elif id -nG "$user" | tr ' ' '\n' | grep -qxF "$group"; then
    echo "User $user joined the group $group after this login began: log in again, then run make again."
  else
    echo "Join the group $group (on Debian: sudo adduser $user $group, then log in again), then run make again."
  fi
} >&2
exit 1
