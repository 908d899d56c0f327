#!/usr/bin/env bash
# Creates or updates the test user in the server's security database.
# The name comes from NULLCHECK_TEST_USER (default NCTESTER), the password from
# NULLCHECK_TEST_PASSWORD, which the caller makes up for each run. The SQL goes
# to isql on stdin, so the password shows up neither in argv nor in a log.
set -euo pipefail

security_db=/var/lib/firebird/3.0/system/security3.fdb
sysdba_file=/etc/firebird/3.0/SYSDBA.password
user="${NULLCHECK_TEST_USER:-NCTESTER}"
password="${NULLCHECK_TEST_PASSWORD:-}"

if [ -z "$password" ]; then
  echo "test-user: NULLCHECK_TEST_PASSWORD is not set" >&2
  exit 1
fi
if ! [[ "$user" =~ ^[A-Za-z][A-Za-z0-9_]*$ ]]; then
  echo "test-user: unusable user name: $user" >&2
  exit 1
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

user_sql="CREATE OR ALTER USER $user PASSWORD '${password//\'/\'\'}' USING PLUGIN Srp;
COMMIT;"

if (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null; then
  # A running server holds the security database and refuses it remote access:
  # ask the server through a scratch database, as SYSDBA with the install's password.
  scratch_dir="$(mktemp -d)"
  trap 'rm -rf "$scratch_dir"' EXIT
  chmod 0777 "$scratch_dir"
  printf "CREATE DATABASE 'localhost:%s/user-admin.fdb';\n%s\nDROP DATABASE;\n" "$scratch_dir" "$user_sql" |
    "${sudo_cmd[@]}" bash -c 'set -a; . "$0"; exec isql-fb -q -bail' "$sysdba_file" >/dev/null
else
  printf "%s\n" "$user_sql" |
    "${sudo_cmd[@]}" isql-fb -q -bail -user SYSDBA "$security_db" >/dev/null
fi
echo "test-user: $user is ready" >&2
