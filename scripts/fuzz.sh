#!/usr/bin/env bash
# Fuzzes the hub and the ZQ8373 PD image parsers for a bounded time: builds the libFuzzer
# targets with clang in their own build folder, writes each a seed corpus with its image
# builder, and runs them FUZZ_SECONDS (60) seconds in all, half each. A crash, sanitizer
# report, hang or runaway allocation fails the run; the input that caused it is kept in the
# build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
CC=clang CXX=clang++ ZQ_BUILD_TARGETS="hub_image_fuzz hub_image_seeds pd_image_fuzz pd_image_seeds" scripts/setup.sh "$build" -DZQ_FUZZ=ON -DZQ_BUILD_TESTS=OFF -DZQ_BUILD_BENCH=OFF
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run() {
  local target=$1 time=$2
  "$build/bin/${target}_seeds" "$work/$target/seeds"
  mkdir -p "$work/$target/corpus"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/bin/${target}_fuzz" -max_total_time="$time" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/${target}_fuzz-" "$work/$target/corpus" "$work/$target/seeds"
}
half=$(((seconds + 1) / 2))
run hub_image "$half"
run pd_image "$((seconds - half > 0 ? seconds - half : 1))"
