#!/usr/bin/env bash
# Configures and builds, laid out like an installation: <folder>/larkspire,
# <folder>/engine/larkspire-engine, <folder>/addon/.
# usage: scripts/build.sh [<build folder, default build> [<cmake option>...]]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
shift $(($# > 0 ? 1 : 0))
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" "$@" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
