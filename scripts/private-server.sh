#!/usr/bin/env bash
# A Firebird server of a test's own, for tests that kill or freeze a server
# without touching the shared one on 127.0.0.1:3050.
#
#   private-server.sh start DIR PORT ROOT   start it on 127.0.0.1:PORT; prints its pid
#   private-server.sh stop DIR              end it (SIGCONT, then SIGKILL) and wait
#
# ROOT is the installed engine's root directory (the one holding firebird.conf),
# as CMake found it. Everything the script keeps is under DIR: a configuration
# root (links to ROOT's files, a firebird.conf of its own), a lock directory and
# a security database holding $NULLCHECK_TEST_USER with $NULLCHECK_TEST_PASSWORD. A SuperServer
# holds its security database exclusively, so it cannot share the system's.
# Databases are named localhost/PORT:/absolute/path.fdb.
set -euo pipefail

server=/usr/sbin/firebird
start_timeout=30

die() {
  echo "private-server: $*" >&2
  exit 1
}

listening() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# A killed server may linger as a zombie when nothing reaps it.
alive() {
  [ -r "/proc/$1/stat" ] || return 1
  local state
  state="$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" || return 1
  [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

start() {
  local dir="$1" port="$2" system_root="$3"
  [[ "$port" =~ ^[0-9]+$ ]] || die "not a port: $port"
  [ -f "$system_root/firebird.conf" ] || die "not an engine root (no firebird.conf): $system_root"
  [ -n "${NULLCHECK_TEST_USER:-}" ] && [ -n "${NULLCHECK_TEST_PASSWORD:-}" ] ||
    die "NULLCHECK_TEST_USER and NULLCHECK_TEST_PASSWORD must be set"
  [[ "$NULLCHECK_TEST_USER" =~ ^[A-Za-z][A-Za-z0-9_]*$ ]] || die "unusable user name: $NULLCHECK_TEST_USER"
  [ -x "$server" ] || die "$server is missing; run scripts/install-deps.sh"
  listening "$port" && die "something already listens on 127.0.0.1:$port"

  mkdir -p "$dir"
  dir="$(cd "$dir" && pwd)"
  [ -f "$dir/pid" ] && stop "$dir"
  rm -rf "$dir/root" "$dir/lock" "$dir/security3.fdb"
  mkdir -p "$dir/root" "$dir/lock"
  local entry
  for entry in "$system_root"/*; do
    case "$(basename "$entry")" in
      firebird.conf | databases.conf) ;;
      *) ln -s "$entry" "$dir/root/" ;;
    esac
  done
  cat >"$dir/root/firebird.conf" <<EOF
RemoteServicePort = $port
RemoteBindAddress = 127.0.0.1
SecurityDatabase = $dir/security3.fdb
UdfAccess = None
EOF
  cat >"$dir/root/databases.conf" <<EOF
security.db = $dir/security3.fdb
{
	RemoteAccess = false
}
EOF

  export FIREBIRD="$dir/root" FIREBIRD_LOCK="$dir/lock"
  # Made through the embedded engine under this root; the SQL goes on stdin so
  # that the password shows up neither in argv nor in a log.
  printf "CREATE DATABASE '%s/security3.fdb';\nCOMMIT;\n" "$dir" | isql-fb -q -bail -user SYSDBA >/dev/null
  printf "CREATE USER %s PASSWORD '%s' USING PLUGIN Srp;\nCOMMIT;\n" \
    "$NULLCHECK_TEST_USER" "${NULLCHECK_TEST_PASSWORD//\'/\'\'}" |
    isql-fb -q -bail -user SYSDBA "$dir/security3.fdb" >/dev/null

  local pid
  pid="$(sh -c 'setsid "$0" </dev/null >"$1" 2>&1 & echo $!' "$server" "$dir/server.log")"
  echo "$pid" >"$dir/pid"
  for _ in $(seq $((start_timeout * 10))); do
    if listening "$port"; then
      echo "$pid"
      return 0
    fi
    alive "$pid" || break
    sleep 0.1
  done
  cat "$dir/server.log" >&2 || true
  stop "$dir"
  die "the server did not accept connections on 127.0.0.1:$port within ${start_timeout}s"
}

stop() {
  local dir="$1" pid
  [ -f "$dir/pid" ] || return 0
  pid="$(cat "$dir/pid")"
  # Only the process started here, still running the server binary.
  if [ -n "$pid" ] && [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$server" ]; then
    kill -CONT "$pid" 2>/dev/null || true
    kill -KILL "$pid" 2>/dev/null || true
    for _ in $(seq 100); do
      alive "$pid" || break
      sleep 0.1
    done
  fi
  rm -f "$dir/pid"
}

case "${1:-}" in
  start)
    [ $# -eq 4 ] || die "usage: $0 start DIR PORT ROOT"
    start "$2" "$3" "$4"
    ;;
  stop)
    [ $# -eq 2 ] || die "usage: $0 stop DIR"
    stop "$2"
    ;;
  *)
    die "usage: $0 start DIR PORT ROOT | stop DIR"
    ;;
esac
