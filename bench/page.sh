#!/usr/bin/env bash
# Page benchmarks against a bare WebKitGTK window (see page.mjs). Needs a build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh >/dev/null
export LARKSPIRE_BUILD_DIR="$PWD/build"
exec xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- node bench/page.mjs
