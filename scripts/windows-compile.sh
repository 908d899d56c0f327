#!/usr/bin/env bash
# Compiles the data-access layer for Windows with Debian's mingw-w64 cross
# compiler, so that its one Windows seam (dataaccess/src/module_windows.cpp)
# keeps building. Nothing is linked or run; the objects are thrown away.
set -euo pipefail
cd "$(dirname "$0")/.."

compiler=x86_64-w64-mingw32-g++-posix
command -v "$compiler" >/dev/null || { echo "$compiler is missing; run scripts/install-deps.sh" >&2; exit 1; }

work="$(mktemp -d /tmp/nullcheck-windows.XXXXXX)"
trap 'rm -rf "$work"' EXIT
# Only the client library's header: the rest of /usr/include is the host's.
mkdir "$work/include"
cp /usr/include/ibase.h "$work/include/"

ls dataaccess/src/*.cpp | grep -v '/module_posix\.cpp$' |
  xargs -P "$(nproc)" -I{} sh -c '"$1" -std=c++20 -Wall -Wextra -Werror -Idataaccess/include -Idataaccess/src \
    -isystem "$2/include" -c "$3" -o "$2/$(basename "$3").o"' - "$compiler" "$work" {}
echo "windows compile: the data-access layer builds"
