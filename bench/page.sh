#!/usr/bin/env bash
# Page benchmarks: against a bare WebKitGTK window (page.mjs), and what the page
# keeps in its own heap (page_heap.mjs). Needs a build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh >/dev/null
export LARKSPIRE_BUILD_DIR="$PWD/build"
xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- node bench/page.mjs
node bench/page_heap.mjs
