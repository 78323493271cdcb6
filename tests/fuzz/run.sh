#!/usr/bin/env bash
# Fuzzes every harness (or the ones named) for the given number of seconds each,
# one after another, starting from its committed corpus. What a run finds is
# kept in build-fuzz/found/<name>/ (new inputs) and build-fuzz/crashes/<name>/
# (inputs that broke it); the committed corpus is never written.
# usage: tests/fuzz/run.sh <seconds> [<name>...]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:?usage: tests/fuzz/run.sh <seconds> [<name>...]}
shift
tests/fuzz/build.sh build-fuzz >/dev/null
names=("$@")
if ((${#names[@]} == 0)); then
  for dir in tests/fuzz/corpus/*/; do names+=("$(basename "$dir")"); done
fi
status=0
for name in "${names[@]}"; do
  found=build-fuzz/found/$name crashes=build-fuzz/crashes/$name
  mkdir -p "$found" "$crashes"
  log=build-fuzz/fuzz-$name.log
  echo "== $name: $seconds s"
  if ! build-fuzz/fuzz/"${name}"_fuzz -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=65536 -print_final_stats=1 -artifact_prefix="$crashes/" \
      "$found" tests/fuzz/corpus/"$name" >"$log" 2>&1; then
    status=1
    echo "   FOUND A FAULT: see $log and $crashes/"
  fi
  # the last status line: coverage (cov), features (ft), corpus and speed
  grep -E '^#[0-9]+' "$log" | tail -1 | sed 's/^/   /'
done
exit $status
