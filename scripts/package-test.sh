#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian, installs it with the
# package manager, runs the installed programs on the demo database, and
# removes the package again. CI runs it after the tests; it installs a package
# on this machine, so run it as root or as a user with sudo.
set -euo pipefail
cd "$(dirname "$0")/.."

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

fail() {
  echo "package test: $*" >&2
  exit 1
}

cmake -S . -B build -DBUILD_TESTING=ON -DNULLCHECK_PACKAGING=ON
cmake --build build -j"$(nproc)"
(cd build && cpack -G DEB)
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt)"
deb="$PWD/build/nullcheck_${version}_$(dpkg --print-architecture).deb"

lintian --fail-on error "$deb"

work="$(mktemp -d /tmp/nullcheck-package.XXXXXX)"
cleanup() {
  "${sudo_cmd[@]}" apt-get remove --purge -y -qq nullcheck >/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "$deb"

for file in /usr/bin/nullcheck /usr/bin/nullcheck-cli /usr/share/applications/nullcheck.desktop \
  /usr/share/icons/hicolor/48x48/apps/nullcheck.png /usr/share/man/man1/nullcheck.1.gz \
  /usr/share/man/man1/nullcheck-cli.1.gz; do
  [ -f "$file" ] || fail "$file is not installed"
done
file /usr/share/icons/hicolor/48x48/apps/nullcheck.png | grep -q '48 x 48, 8-bit/color RGBA' ||
  fail "the 48 x 48 icon is not a 48 x 48 picture with transparency"
for section in OPTIONS ENVIRONMENT EXAMPLES; do
  zgrep -q "^\.SH $section" /usr/share/man/man1/nullcheck-cli.1.gz || fail "the manual page has no $section"
done
zgrep -q '^\.SS "Exit status:"' /usr/share/man/man1/nullcheck-cli.1.gz || fail "the manual page has no exit status"

installed="$(dpkg-query -W -f='${Version}' nullcheck)"
[ "$(nullcheck-cli --version)" = "nullcheck-cli $installed" ] || fail "--version does not say $installed"

build/tests/support/nullcheck-fixture demo "$work/demo.fdb"
status=0
/usr/bin/nullcheck-cli "$work/demo.fdb" >"$work/report.txt" || status=$?
cat "$work/report.txt"
[ "$status" -eq 1 ] || fail "nullcheck-cli on the demo database exited with $status, not 1"
offending="$(sed -n 's/^\([A-Z_]*\.[A-Z_]*\): [0-9]* NULLs* in .*/\1/p' "$work/report.txt" | sort | tr '\n' ' ')"
[ "$offending" = "CUSTOMER.NAME ORDERS.SHIPPED_ON " ] || fail "offending columns: $offending"

NULLCHECK_PROGRAM=/usr/bin/nullcheck QT_QPA_PLATFORM=offscreen build/tests/window/start_test normalStartAndEnd

echo "package test: passed"
