#!/usr/bin/env bash
# What an ordinary user meets on a Debian machine where the Firebird server
# package is installed: local databases need access to the engine's lock
# directory, which the package leaves firebird:firebird 0770. As such a user
# this runs nullcheck-cli on a local database without and with membership of
# that group (one and two jobs), the check that `make run` and `make test` make
# first, and the window's start test.
#
# Needs root (to make the user and run as it) and a build in build/ (make test
# makes one). The lock directory is one of its own in the same state, so that
# the shared /tmp/firebird stays as it is.
set -euo pipefail
cd "$(dirname "$0")/.."

user=ncplain
failures=0

die() {
  echo "test-plain-user: $*" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || die "needs root, to create an ordinary user and run as it"
getent group firebird >/dev/null || die "no group firebird: run scripts/install-deps.sh"
build="$PWD/build"
for program in cli/nullcheck-cli tests/support/nullcheck-fixture app/nullcheck tests/window/start_test \
  tests/window/libwindow_probe.so; do
  [ -f "$build/$program" ] || die "$build/$program is missing: build first (make test)"
done

created=
if ! id "$user" >/dev/null 2>&1; then
  useradd --system --user-group --no-create-home --shell /usr/sbin/nologin "$user"
  created=1
fi
work="$(mktemp -d /tmp/test-plain-user.XXXXXX)"
cleanup() {
  rm -rf "$work"
  if [ -n "$created" ]; then userdel "$user"; else gpasswd -d "$user" firebird >/dev/null 2>&1 || true; fi
}
trap cleanup EXIT
gpasswd -d "$user" firebird >/dev/null 2>&1 || true

mkdir -p "$work/lock" "$work/owner-only" "$work/db" "$work/home" "$work/bin"
# Copies the user can reach wherever the clone sits (under /root, say); the
# programs link no library of the build.
cp "$build/cli/nullcheck-cli" "$build/tests/support/nullcheck-fixture" "$build/app/nullcheck" \
  "$build/tests/window/start_test" "$build/tests/window/libwindow_probe.so" scripts/embedded-access.sh "$work/bin/"
chmod -R a+rX "$work/bin"
cli="$work/bin/nullcheck-cli"
fixture="$work/bin/nullcheck-fixture"
start_test="$work/bin/start_test"
chown firebird:firebird "$work/lock" "$work/owner-only"
chmod 0770 "$work/lock"
chmod 0700 "$work/owner-only"
chown "$user:" "$work/db" "$work/home"
chmod 0755 "$work"

# Runs as the user, in the database's folder, with only the given groups
# ("" for none); the output goes to $work/out.
as_user() {
  local groups="$1" lock="$2"
  shift 2
  local switch=(--clear-groups)
  [ -z "$groups" ] || switch=(--groups "$groups")
  (cd "$work/db" && setpriv --reuid "$user" --regid "$user" "${switch[@]}" \
    env -i PATH=/usr/bin:/bin HOME="$work/home" QT_QPA_PLATFORM=offscreen FIREBIRD_LOCK="$lock" ISC_USER=SYSDBA \
    NULLCHECK_PROGRAM="$work/bin/nullcheck" NULLCHECK_PROBE="$work/bin/libwindow_probe.so" \
    "$@") >"$work/out" 2>&1
}

# expect NAME STATUS TEXT...: the last run ended with STATUS and printed every TEXT.
expect() {
  local name="$1" want="$2" got="$3"
  shift 3
  local text problem=
  [ "$got" = "$want" ] || problem="exit status $got, expected $want"
  for text in "$@"; do
    grep -qF -- "$text" "$work/out" || problem="${problem:+$problem; }missing: $text"
  done
  if [ -n "$problem" ]; then
    echo "FAIL: $name: $problem" >&2
    sed 's/^/    /' "$work/out" >&2
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
}

run() {
  local status=0
  as_user "$@" || status=$?
  echo "$status"
}

# The demo database, made by the user through the embedded engine as `make run` does.
status="$(run firebird "$work/lock" "$fixture" demo demo.fdb)"
expect "demo database built as a member of the group" 0 "$status"
[ -f "$work/db/demo.fdb" ] || die "no demo database to check"

lock_line="The embedded engine keeps its lock files in $work/lock (owner firebird, group firebird, mode 0770), and user $user may not use it."
for jobs in 1 2; do
  # A relative name: the server's name for it is absolute.
  status="$(run "" "$work/lock" "$cli" -j"$jobs" demo.fdb)"
  expect "-j$jobs outside the group: the hint" 2 "$status" \
    "operating system directive access failed" "$lock_line" \
    "Either join the group firebird (on Debian: sudo adduser $user firebird, then log in again)," \
    "or open the database through the server: localhost:$work/db/demo.fdb"

  status="$(run firebird "$work/lock" "$cli" -j"$jobs" demo.fdb)"
  expect "-j$jobs in the group: the check works" 1 "$status" \
    "CUSTOMER.NAME: 2 NULLs in 5 rows" "ORDERS.SHIPPED_ON: 3 NULLs in 5 rows"
done

status="$(run "" "$work/lock" "$cli" -j1 --format json demo.fdb)"
expect "the hint in the JSON report" 2 "$status" 'sudo adduser '"$user"' firebird'

status="$(run "" "$work/owner-only" "$cli" -j1 demo.fdb)"
expect "a directory only its owner may use: the server alone" 2 "$status" \
  "(owner firebird, group firebird, mode 0700)" \
  "To check it, open the database through the server: localhost:$work/db/demo.fdb"

status="$(run "" "$work/lock" "$work/bin/embedded-access.sh")"
expect "make's first check outside the group: the same explanation" 1 "$status" "$lock_line" \
  "Join the group firebird (on Debian: sudo adduser $user firebird, then log in again), then run make again."
status="$(run firebird "$work/lock" "$work/bin/embedded-access.sh")"
expect "make's first check in the group" 0 "$status"

# Listed in the group database, but this session started before.
usermod -aG firebird "$user"
status="$(run "" "$work/lock" "$cli" -j1 demo.fdb)"
expect "joined the group after the login began" 2 "$status" \
  "User $user joined the group firebird after this login began: log in again,"
status="$(run "" "$work/lock" "$work/bin/embedded-access.sh")"
expect "make's first check, joined after the login began" 1 "$status" \
  "User $user joined the group firebird after this login began: log in again, then run make again."
gpasswd -d "$user" firebird >/dev/null

status="$(run "" "$work/lock" "$start_test")"
expect "the window's start test outside the group" 0 "$status" "Totals:"

if [ "$failures" -gt 0 ]; then
  echo "test-plain-user: $failures failed" >&2
  exit 1
fi
echo "test-plain-user: all passed"
