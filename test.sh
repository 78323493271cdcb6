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

# The instrumented build compiles at idle priority while the tests below run:
# those mostly wait on children, windows and timers, and a test never waits for
# the compiler. The fuzzing harnesses follow it, beside the sanitizer tests.
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
background_build() {  # name, command...
  local name=$1 start=$SECONDS
  shift
  nice -n 19 "$@" >"$logs/$name" 2>&1
  echo $? >"$logs/$name.rc"
  echo "   (the $name build took $((SECONDS - start)) s beside the tests)" >"$logs/$name.took"
}
background_build sanitizer scripts/build.sh build-sanitize -DLARKSPIRE_SANITIZE=ON -DLARKSPIRE_WERROR=ON &
sanitizer_build=$!
(
  while [ ! -f "$logs/sanitizer.rc" ]; do sleep 1; done
  background_build fuzzing tests/fuzz/build.sh build-fuzz
) &
fuzzing_build=$!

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

wait "$sanitizer_build"
took "waiting for the sanitizer build"
cat "$logs/sanitizer.took"
echo "== C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
# The installer-script tests exercise a Python script; its C++ side has tests of its own.
no_cxx_to_check='^InstallScript\.'
if [ "$(cat "$logs/sanitizer.rc")" = 0 ]; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-sanitize --output-on-failure -j"$(nproc)" --exclude-regex "$no_cxx_to_check" ||
    failed+=("C++ tests under the sanitizers")
else
  tail -n 40 "$logs/sanitizer"
  failed+=("sanitizer build")
fi
took "C++ tests under the sanitizers"
wait "$fuzzing_build"
took "waiting for the fuzzing build"
cat "$logs/fuzzing.took"
echo "== fuzz corpora, replayed by the libFuzzer harnesses (clang)"
if [ "$(cat "$logs/fuzzing.rc")" = 0 ]; then
  ctest --test-dir build-fuzz --output-on-failure -j"$(nproc)" || failed+=("fuzz corpora")
else
  tail -n 40 "$logs/fuzzing"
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
