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

# Three lines of work run side by side, each part writing its own log:
# - the instrumented build, at idle priority from the start (the normal build
#   leaves cores free), and then its tests, which also replay the fuzzing corpora;
# - once the program is built, the page's tests, its lint, the browser tests
#   and the guide media;
# - in front, the normal build, the C++ tests and then the real-window tests,
#   which mostly wait on windows and timers.
logs="$(mktemp -d)"
lines=()
# Each line runs in a process group of its own, ended with the script.
trap 'for line in "${lines[@]}"; do kill -- "-$line" 2>/dev/null; done; rm -rf "$logs"' EXIT
# part <name> <command>...: runs one part into its log and notes how it ended.
part() {
  local name=$1 start=$SECONDS
  shift
  "$@" </dev/null >"$logs/$name.log" 2>&1
  echo $? >"$logs/$name.rc"
  echo $((SECONDS - start)) >"$logs/$name.took"
}
# report <name>: shows a finished part, whole when it failed, else its last lines.
report() {
  local name=$1
  echo "== $name ($(cat "$logs/$name.took") s, beside the others)"
  if [ "$(cat "$logs/$name.rc")" = 0 ]; then
    tail -n 3 "$logs/$name.log"
  else
    cat "$logs/$name.log"
    failed+=("$name")
  fi
  parts+=("$name: $(cat "$logs/$name.took") s (beside)")
}

sanitized_tests() {
  # The installer-script tests exercise a Python script; its C++ side has tests of its own.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    nice -n 10 ctest --test-dir build-sanitize --output-on-failure -j"$(nproc)" --exclude-regex '^InstallScript\.'
}
# Each check runs whatever the others found, so one failure hides no other.
page_checks() {
  local failed=()
  (cd web && npm test --silent) || failed+=("page tests")
  (cd web && npm run lint --silent) || failed+=("page lint")
  LARKSPIRE_BUILD_DIR="$PWD/build" node --test --test-reporter=spec tests/browser/ || failed+=("browser tests")
  node tools/guide_media/make.mjs --engine build/engine/larkspire-engine --check || failed+=("guide sample media")
  ((${#failed[@]} == 0)) || { echo "FAILED among the page checks: ${failed[*]}"; return 1; }
}

set -m
(
  part "sanitizer build" nice -n 19 scripts/build.sh build-sanitize -DLARKSPIRE_SANITIZE=ON -DLARKSPIRE_WERROR=ON
  if [ "$(cat "$logs/sanitizer build.rc")" = 0 ]; then
    part "C++ tests under the sanitizers, and the fuzzing corpora" sanitized_tests
  fi
) &
lines+=($!)
set +m

# Every warning is an error here, so the build stays free of them.
scripts/build.sh build -DLARKSPIRE_WERROR=ON || exit 1
took "build"

set -m
part "page tests, lint, browser tests and guide media" page_checks &
lines+=($!)
set +m

failed=()
echo "== C++ tests"
ctest --test-dir build --output-on-failure -j"$(nproc)" || failed+=("C++ tests")
took "C++ tests"
wait "${lines[1]}"
took "waiting for the page checks"
report "page tests, lint, browser tests and guide media"
echo "== real-window tests"
tests/window/run.sh build || failed+=("real-window tests")
took "real-window tests"

wait "${lines[0]}"
took "waiting for the sanitizer line"
report "sanitizer build"
if [ -f "$logs/C++ tests under the sanitizers, and the fuzzing corpora.rc" ]; then
  report "C++ tests under the sanitizers, and the fuzzing corpora"
fi

echo "== time by part, on $(nproc) cores"
printf '   %s\n' "${parts[@]}"
if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all tests passed"
