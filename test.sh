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
took "build"

# The instrumented build and the fuzzing harnesses compile at idle priority
# while the tests below run: those mostly wait on children, windows and timers,
# and a test never waits for the compiler.
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
(
  start=$SECONDS
  nice -n 19 scripts/build.sh build-sanitize -DLARKSPIRE_SANITIZE=ON -DLARKSPIRE_WERROR=ON >"$logs/sanitize" 2>&1
  echo $? >"$logs/sanitize.rc"
  nice -n 19 tests/fuzz/build.sh build-fuzz >"$logs/fuzz" 2>&1
  echo $? >"$logs/fuzz.rc"
  echo $((SECONDS - start)) >"$logs/seconds"
) &
builds=$!

failed=()
echo "== C++ tests"
ctest --test-dir build --output-on-failure -j"$(nproc)" || failed+=("C++ tests")
took "C++ tests"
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

wait "$builds"
took "waiting for the sanitizer and fuzzing builds"
echo "   (they took $(cat "$logs/seconds") s beside the tests)"
echo "== C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
# The installer-script tests exercise a Python script; its C++ side has tests of its own.
no_cxx_to_check='^InstallScript\.'
if [ "$(cat "$logs/sanitize.rc")" = 0 ]; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-sanitize --output-on-failure -j"$(nproc)" --exclude-regex "$no_cxx_to_check" ||
    failed+=("C++ tests under the sanitizers")
else
  tail -n 40 "$logs/sanitize"
  failed+=("sanitizer build")
fi
took "C++ tests under the sanitizers"
echo "== fuzz corpora, replayed by the libFuzzer harnesses (clang)"
if [ "$(cat "$logs/fuzz.rc")" = 0 ]; then
  ctest --test-dir build-fuzz --output-on-failure -j"$(nproc)" || failed+=("fuzz corpora")
else
  tail -n 40 "$logs/fuzz"
  failed+=("fuzz build")
fi
took "fuzz corpora"

echo "== time by part, on $(nproc) cores"
printf '   %s\n' "${parts[@]}"
if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all tests passed"
