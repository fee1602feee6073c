#!/usr/bin/env bash
# Installs what is missing, then builds zqfwkit.dll, brelcam64.dll and the C hosts for Windows x64
# with mingw-w64 into the given folder (default "build-windows"). `ctest --test-dir FOLDER` then
# checks the export tables and runs the hosts under Wine.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build=${1:-build-windows}
shift || true
"$root/scripts/setup.sh" --install-only
cmake -S "$root" -B "$build" --toolchain "$root/cmake/mingw-w64-x86_64.cmake" -DZQ_SYSTEM_ONLY=ON "$@"
cmake --build "$build" -j"$(nproc)"
