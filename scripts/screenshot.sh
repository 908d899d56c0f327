#!/usr/bin/env bash
# docs/screenshot.png: the window after a check run of the demo database, taken
# under Xvfb. BUILD_DIR names the build folder (default build).
set -euo pipefail

cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"

scripts/install-deps.sh
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target nullcheck-screenshot nullcheck-fixture

demo_dir="$(mktemp -d)"
trap 'rm -rf "$demo_dir"' EXIT
"$build/tests/support/nullcheck-fixture" demo "$demo_dir/demo.fdb"

mkdir -p docs
# The window is drawn in the folder of the database, so the name box shows the short name.
shot="$(pwd)/docs/screenshot.png"
program="$(cd "$build/tests/window" && pwd)/nullcheck-screenshot"
(cd "$demo_dir" && xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" "$program" demo.fdb "$shot")
echo "screenshot: docs/screenshot.png"
