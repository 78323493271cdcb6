#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in their own folder (default build-fuzz); the
# normal build is not touched.
# usage: tests/fuzz/build.sh [<build folder>]
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir=${1:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKSPIRE_FUZZ=ON >/dev/null
cmake --build "$build_dir" --target larkspire_fuzzers -j"$(nproc)"
