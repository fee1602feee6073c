#!/usr/bin/env bash
# Installs what the builds need on Debian 12 (as root, or through sudo), then configures and builds.
# With --install-only it stops after the packages (the Windows build uses that).
set -euo pipefail
packages=(cmake g++ make pkg-config git googletest libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libspdlog-dev libfmt-dev libsimpleini-dev libssl-dev clang libclang-rt-14-dev
  # The Windows build: mingw-w64's compiler, headers and import libraries, and Wine to run its hosts.
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine64)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
fi
[ "${1:-}" = "--install-only" ] && exit 0
build=${1:-build}
shift || true
cmake -S "$(dirname "$0")/.." -B "$build" "$@"
# ZQ_BUILD_TARGETS (space-separated) builds only those targets.
targets=()
for t in ${ZQ_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
