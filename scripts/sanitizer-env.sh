#!/usr/bin/env bash
# Prints the exports under which a build made with -DNULLCHECK_SANITIZE=ON runs its
# tests: eval "$(scripts/sanitizer-env.sh)"
#
# Leak checking at exit is off unless NULLCHECK_LEAKS=1: LeakSanitizer's tracer
# crashes now and then ("Tracer caught signal 11") while it scans the threads and
# thread-local storage of the database engine, whose threads run until the
# process ends and whose plugins come and go; that fails a test that passed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
leaks=0
[ "${NULLCHECK_LEAKS:-0}" = 1 ] && leaks=1
# verify_asan_link_order: start_test preloads a probe library into the real
# program, ahead of the sanitizer's runtime.
echo "export ASAN_OPTIONS='detect_leaks=$leaks:abort_on_error=0:verify_asan_link_order=0'"
echo "export LSAN_OPTIONS='suppressions=$here/lsan.supp:print_suppressions=0'"
echo "export UBSAN_OPTIONS='halt_on_error=1:print_stacktrace=1'"
