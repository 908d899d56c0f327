#!/usr/bin/env bash
# Installs what is missing, builds into build/, runs every test against the
# embedded engine and a local server, and exits with ctest's status.
#
#   scripts/test.sh              the ordinary build (make test)
#   scripts/test.sh --sanitize   the same tests built into build-asan/ with
#                                AddressSanitizer and UndefinedBehaviorSanitizer
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=false
case "${1:-}" in
  "") ;;
  --sanitize) sanitize=true ;;
  *) echo "usage: $0 [--sanitize]" >&2; exit 2 ;;
esac

scripts/install-deps.sh
scripts/embedded-access.sh
# Tests and packaging are optional in a build; the test run wants both.
if $sanitize; then
  cmake -S . -B build-asan -DNULLCHECK_SANITIZE=ON -DBUILD_TESTING=ON -DNULLCHECK_PACKAGING=ON
  cmake --build build-asan -j"$(nproc)"
else
  cmake -S . -B build -DBUILD_TESTING=ON -DNULLCHECK_PACKAGING=ON
  cmake --build build -j"$(nproc)"
fi

# Stop the server at the end only when this run started it.
if ! scripts/firebird-server.sh status >/dev/null; then
  scripts/firebird-server.sh start
  trap 'scripts/firebird-server.sh stop' EXIT
fi

# A fresh password for each run; it is never written down. 30 characters: the
# login dialog takes at most 31.
export NULLCHECK_TEST_USER="${NULLCHECK_TEST_USER:-NCTESTER}"
NULLCHECK_TEST_PASSWORD="$(od -An -N15 -tx1 /dev/urandom | tr -d ' \n')"
export NULLCHECK_TEST_PASSWORD
scripts/test-user.sh

export QT_QPA_PLATFORM=offscreen
status=0
# A hung test fails instead of holding the run. The tests run side by side: none
# shares a database or a private server with another.
if $sanitize; then
  # Every program the tests start, the real nullcheck and nullcheck-cli among
  # them, inherits these.
  eval "$(scripts/sanitizer-env.sh)"
  ctest --test-dir build-asan --output-on-failure --timeout 600 -j"$(nproc)" || status=$?
else
  ctest --test-dir build --output-on-failure --timeout 300 -j"$(nproc)" || status=$?
fi
exit "$status"
