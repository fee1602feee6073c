#!/usr/bin/env bash
# Fuzzes the hub image parser for a bounded time: builds the libFuzzer target with clang in its
# own build folder, writes a seed corpus with the image builder, and runs FUZZ_SECONDS (60)
# seconds. A crash, sanitizer report, hang or runaway allocation fails the run; the input that
# caused it is kept in the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
CC=clang CXX=clang++ ZQ_BUILD_TARGETS="hub_image_fuzz hub_image_seeds" scripts/setup.sh "$build" -DZQ_FUZZ=ON -DZQ_BUILD_TESTS=OFF -DZQ_BUILD_BENCH=OFF
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bin/hub_image_seeds" "$work/seeds"
mkdir -p "$work/corpus"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$build/bin/hub_image_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$build/hub_image_fuzz-" "$work/corpus" "$work/seeds"
