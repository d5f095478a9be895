#!/usr/bin/env bash
# Sets up a fresh machine, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs every test, then builds the benchmark programs without sanitizers (they are not run).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
# A tree made by an earlier version of this script keeps its generator.
generator() { [ -f "$1/CMakeCache.txt" ] || echo "-GNinja"; }

# -O1 with line tables only: the sanitizers still check every access and their reports still
# carry file and line, at about half the compile time of -O2 -g. Unity batches cut parsing.
build=${LUMRA_BUILD_DIR:-build-asan}
flags="-O1 -g1 -DNDEBUG"
cmake -S . -B "$build" $(generator "$build") -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" \
  -DLUMRA_SANITIZE=ON -DLUMRA_UNITY=ON -DLUMRA_BENCH=OFF
cmake --build "$build" -j"$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
ctest --test-dir "$build" -j"$jobs" --output-on-failure --no-tests=error

# Benchmarks are only meaningful without sanitizers: this is the tree to run them from.
bench=${LUMRA_BENCH_DIR:-build-release}
cmake -S . -B "$bench" $(generator "$bench") -DCMAKE_BUILD_TYPE=Release -DLUMRA_SANITIZE=OFF \
  -DLUMRA_UNITY=ON -DLUMRA_TESTS=OFF -DLUMRA_BENCH=ON
cmake --build "$bench" -j"$jobs"
