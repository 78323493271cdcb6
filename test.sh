#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: C++, page and real-window tests.
set -uo pipefail
cd "$(dirname "$0")"
# Each part says how long it took, so a slow CI run shows where the time went.
SECONDS=0
parts=()
took() { echo "   ($1: ${SECONDS} s)"; parts+=("$1: ${SECONDS} s"); SECONDS=0; }
scripts/install-deps.sh || exit 1
took "install"
# Every warning is an error here, so the build stays free of them.
scripts/build.sh build -DLARKSPIRE_WERROR=ON || exit 1

failed=()
took "build"
echo "== C++ tests"
ctest --test-dir build --output-on-failure -j"$(nproc)" || failed+=("C++ tests")
took "C++ tests"
echo "== C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
# The installer-script tests exercise a Python script; its C++ side has tests of its own.
no_cxx_to_check='^InstallScript\.'
if scripts/build.sh build-sanitize -DLARKSPIRE_SANITIZE=ON -DLARKSPIRE_WERROR=ON; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-sanitize --output-on-failure -j"$(nproc)" --exclude-regex "$no_cxx_to_check" ||
    failed+=("C++ tests under the sanitizers")
else
  failed+=("sanitizer build")
fi
took "sanitizer build and tests"
echo "== fuzz corpora, replayed by the libFuzzer harnesses (clang)"
if tests/fuzz/build.sh build-fuzz >/dev/null; then
  ctest --test-dir build-fuzz --output-on-failure -j"$(nproc)" || failed+=("fuzz corpora")
else
  failed+=("fuzz build")
fi
took "fuzz build and corpora"
echo "== page tests"
(cd web && npm test --silent) || failed+=("page tests")
took "page tests"
echo "== page lint"
(cd web && npm run lint --silent) || failed+=("page lint")
took "page lint"
echo "== browser tests"
LARKSPIRE_BUILD_DIR="$PWD/build" node --test --test-reporter=spec tests/browser/ || failed+=("browser tests")
took "browser tests"
echo "== real-window tests"
tests/window/run.sh build || failed+=("real-window tests")
took "real-window tests"
echo "== guide sample media"
node tools/guide_media/make.mjs --engine build/engine/larkspire-engine --check || failed+=("guide sample media")
took "guide sample media"

echo "== time by part, on $(nproc) cores"
printf '   %s\n' "${parts[@]}"
if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all tests passed"
