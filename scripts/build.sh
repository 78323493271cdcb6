#!/usr/bin/env bash
# Configures and builds into build/, laid out like an installation:
# build/larkspire, build/engine/larkspire-engine, build/addon/.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" >/dev/null
cmake --build build -j"$(nproc)"
