#!/usr/bin/env bash
# Installs what is missing, builds into the given folder (default "build") and runs every test
# case in its own process, in parallel.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build=${1:-build}
shift || true
"$here/setup.sh" "$build" "$@"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
