#!/usr/bin/env bash
# The local Firebird server for the tests, on 127.0.0.1:3050.
#
#   firebird-server.sh start    start /usr/sbin/firebird unless something listens already
#   firebird-server.sh stop     stop the server that "start" started, nothing else
#   firebird-server.sh status   exit 0 when the port accepts connections
#   firebird-server.sh env      start, (re)create the test user with a fresh password and
#                               print the exports, for: eval "$(scripts/firebird-server.sh env)"
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
state_dir="${TMPDIR:-/tmp}"
pid_file="$state_dir/nullcheck-firebird.pid"
log_file="$state_dir/nullcheck-firebird.log"
server=/usr/sbin/firebird
start_timeout=30

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

listening() {
  (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null
}

our_pid() {
  [ -f "$pid_file" ] || return 1
  local pid
  pid="$(cat "$pid_file")"
  # Only the process we started, still running this binary.
  [ -n "$pid" ] && [ "$("${sudo_cmd[@]}" readlink "/proc/$pid/exe" 2>/dev/null)" = "$server" ] || return 1
  echo "$pid"
}

start() {
  if listening; then
    echo "firebird-server: a server already listens on 127.0.0.1:3050" >&2
    return 0
  fi
  if [ ! -x "$server" ]; then
    echo "firebird-server: $server is missing; run scripts/install-deps.sh" >&2
    return 1
  fi
  echo "firebird-server: starting $server (log: $log_file)" >&2
  # In a session of its own, so that the caller's end does not take it down.
  # Without job control the background child is no group leader, so setsid
  # execs in place and $! is the server itself.
  local pid
  pid="$("${sudo_cmd[@]}" sh -c 'setsid "$0" </dev/null >"$1" 2>&1 & echo $!' "$server" "$log_file")"
  echo "$pid" >"$pid_file"
  for _ in $(seq $((start_timeout * 10))); do
    if listening; then
      echo "firebird-server: listening on 127.0.0.1:3050 (pid $pid)" >&2
      return 0
    fi
    [ -d "/proc/$pid" ] || break
    sleep 0.1
  done
  echo "firebird-server: the server did not accept connections within ${start_timeout}s" >&2
  cat "$log_file" >&2 || true
  stop
  return 1
}

stop() {
  local pid
  if ! pid="$(our_pid)"; then
    rm -f "$pid_file"
    echo "firebird-server: no server started by this script is running" >&2
    return 0
  fi
  "${sudo_cmd[@]}" kill "$pid"
  for _ in $(seq 150); do
    [ -d "/proc/$pid" ] || break
    sleep 0.1
  done
  if [ -d "/proc/$pid" ]; then
    echo "firebird-server: pid $pid ignored SIGTERM, killing it" >&2
    "${sudo_cmd[@]}" kill -9 "$pid" 2>/dev/null || true
  fi
  rm -f "$pid_file"
  echo "firebird-server: stopped pid $pid" >&2
}

case "${1:-}" in
  start)
    # One start at a time, so two callers do not race for the port.
    exec 9>"$state_dir/nullcheck-firebird.lock"
    flock 9
    start
    ;;
  stop)
    stop
    ;;
  status)
    if listening; then
      if our_pid >/dev/null; then
        echo "firebird-server: listening on 127.0.0.1:3050, started by this script"
      else
        echo "firebird-server: listening on 127.0.0.1:3050"
      fi
    else
      echo "firebird-server: not running"
      exit 1
    fi
    ;;
  env)
    "$0" start
    NULLCHECK_TEST_USER="${NULLCHECK_TEST_USER:-NCTESTER}"
    # 30 characters: the login dialog takes at most 31.
    NULLCHECK_TEST_PASSWORD="$(od -An -N15 -tx1 /dev/urandom | tr -d ' \n')"
    export NULLCHECK_TEST_USER NULLCHECK_TEST_PASSWORD
    "$here/test-user.sh"
    printf 'export NULLCHECK_TEST_USER=%q\nexport NULLCHECK_TEST_PASSWORD=%q\n' \
      "$NULLCHECK_TEST_USER" "$NULLCHECK_TEST_PASSWORD"
    ;;
  *)
    echo "usage: $0 start|stop|status|env" >&2
    exit 2
    ;;
esac
