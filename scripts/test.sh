#!/usr/bin/env bash
# Sets up a fresh machine, builds the app, its tests and fuzz targets with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test, after a clang parse of every source, the
# benchmark programs' included (they are built and run in a Release tree: README, "Benchmarks").
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
# A tree made by an earlier version of this script keeps its generator.
generator() { [ -f "$1/CMakeCache.txt" ] || echo "-GNinja"; }

# -O1 with line tables only: the sanitizers still check every access and their reports still
# carry file and line, at about half the compile time of -O2 -g. Unity batches cut parsing. The
# tests' own sources compile at -O0 (LUMRA_TEST_COMPILE_OPTIONS), which halves their share of the
# build, and without the null and alignment checks, which at -O0 guard every pointer use and
# cost half of what is left (a null dereference still stops the test, as a reported SEGV); the
# libraries under test keep every check and -O1. The libraries are shared, for the disk (see
# CMakeLists.txt). lld links in half the time of the default linker.
build=${LUMRA_BUILD_DIR:-build-asan}
flags="-O1 -g1 -DNDEBUG"
linker=()
command -v ld.lld >/dev/null &&
  linker=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld)
cmake -S . -B "$build" $(generator "$build") -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" \
  "-DLUMRA_TEST_COMPILE_OPTIONS=-O0;-fno-sanitize=alignment,null" "${linker[@]}" \
  -DLUMRA_SANITIZE=ON -DLUMRA_UNITY=ON -DLUMRA_BENCH=OFF -DBUILD_SHARED_LIBS=ON
cmake --build "$build" -j"$jobs"
# clang builds the fuzz targets: a construct that only GCC takes fails here, before the tests. It
# parses the benchmark programs too, which this tree does not build.
bash scripts/clang-check.sh
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
# Most test time is spent waiting on sockets and timers, not computing: two processes per core
# keep the cores busy.
ctest --test-dir "$build" -j$((2 * jobs)) --output-on-failure --no-tests=error
