#!/usr/bin/env bash
# Runs a command on an X server of its own. The server picks a free display
# itself (-displayfd), so any number of these can start side by side without
# racing for the same number, as `xvfb-run -a` does. The screen holds a
# 1920 × 1080 window whole, the largest size the tests set.
set -uo pipefail
ready="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$ready" 2>/dev/null &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -f "$ready"' EXIT
for _ in $(seq 300); do
  [[ -s "$ready" ]] && break  # written in one go, once it accepts clients
  kill -0 "$server" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
display="$(tr -d '\n' <"$ready")"
[[ -n "$display" ]] || { echo "Xvfb named no display" >&2; exit 1; }
DISPLAY=":$display" "$@"
