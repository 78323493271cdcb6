#!/usr/bin/env bash
# Runs every real-window test file under its own X server and D-Bus session, so
# the single-instance guard of one test never meets another. The files run side
# by side, a few at a time (LARKSPIRE_WINDOW_JOBS, half the cores by default);
# each file's output is shown whole when it ends.
set -uo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
export LARKSPIRE_BUILD_DIR="$(cd "$build" && pwd)"
jobs="${LARKSPIRE_WINDOW_JOBS:-$(( ($(nproc) + 1) / 2 ))}"
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT

run_file() {  # test file, log file
  timeout 600 tests/window/lib/own-display.sh dbus-run-session -- \
    node --test --test-reporter=spec "$1" >"$2" 2>&1
}

declare -A file_of=()
status=0
finish_one() {
  local pid
  wait -n -p pid
  local rc=$?
  echo "-- ${file_of[$pid]}"
  cat "$logs/$(basename "${file_of[$pid]}").log"
  ((rc == 0)) || status=1
  unset "file_of[$pid]"
}

# The longest files start first, so that none of them is left running alone at the end.
longest=(tests/window/protect.test.mjs tests/window/layout.test.mjs tests/window/legibility.test.mjs)
files=("${longest[@]}")
for test in tests/window/*.test.mjs; do
  [[ " ${longest[*]} " == *" $test "* ]] || files+=("$test")
done

for test in "${files[@]}"; do
  ((${#file_of[@]} >= jobs)) && finish_one
  run_file "$test" "$logs/$(basename "$test").log" &
  file_of[$!]="$test"
done
while ((${#file_of[@]})); do finish_one; done
exit $status
