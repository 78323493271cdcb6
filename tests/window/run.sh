#!/usr/bin/env bash
# Runs every real-window test file under its own X server and D-Bus session, so
# the single-instance guard of one test never meets another.
set -uo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
export LARKSPIRE_BUILD_DIR="$(cd "$build" && pwd)"
status=0
for test in tests/window/*.test.mjs; do
  echo "-- $test"
  timeout 600 xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- node --test --test-reporter=spec "$test" || status=1
done
exit $status
