#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: C++, page and real-window tests.
set -uo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh || exit 1
scripts/build.sh || exit 1

failed=()
echo "== C++ tests"
ctest --test-dir build --output-on-failure -j"$(nproc)" || failed+=("C++ tests")
echo "== page tests"
(cd web && npm test --silent) || failed+=("page tests")
echo "== real-window tests"
tests/window/run.sh build || failed+=("real-window tests")

if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all tests passed"
