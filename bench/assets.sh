#!/usr/bin/env bash
# Asset server under load, in the real window (see assets.mjs). Needs a build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh >/dev/null
export LARKSPIRE_BUILD_DIR="$PWD/build"
exec xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- node bench/assets.mjs
