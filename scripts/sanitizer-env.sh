#!/usr/bin/env bash
# Prints the exports under which a build made with -DNULLCHECK_SANITIZE=ON runs its
# tests: eval "$(scripts/sanitizer-env.sh)"
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# verify_asan_link_order: start_test preloads a probe library into the real
# program, ahead of the sanitizer's runtime.
echo "export ASAN_OPTIONS='detect_leaks=1:abort_on_error=0:verify_asan_link_order=0'"
echo "export LSAN_OPTIONS='suppressions=$here/lsan.supp:print_suppressions=0'"
echo "export UBSAN_OPTIONS='halt_on_error=1:print_stacktrace=1'"
