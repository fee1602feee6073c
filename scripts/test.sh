#!/usr/bin/env bash
# Installs what is missing, builds into the given folder (default "build") and runs every test
# case in its own process, in parallel. Then, unless ZQ_WINDOWS_TESTS=0, it builds the Windows
# DLLs into FOLDER-windows and runs their tests under Wine.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build=${1:-build}
shift || true
"$here/setup.sh" "$build" "$@"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
if [ "${ZQ_WINDOWS_TESTS:-1}" != 0 ]; then
  "$here/build-windows.sh" "$build-windows"
  ctest --test-dir "$build-windows" --output-on-failure -j"$(nproc)"
fi
