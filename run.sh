#!/usr/bin/env bash
# Installs what is missing, builds Larkspire and starts it in a window.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/build.sh
exec build/larkspire "$@"
