#!/usr/bin/env bash
# The engine runner's benchmark: protect's cost per job against running the same
# trivial engine directly, and forwarding 100,000 progress lines to a channel
# against a plain parse-and-write loop. Prints the figures of one run.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -d build ]; then cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null; fi
cmake --build build -j"$(nproc)" --target runner_bench bench_engine >/dev/null
exec build/bench/runner_bench build/bench/bench_engine "$@"
