#!/usr/bin/env bash
# Installs what the build needs and builds the lumra runner (Release, in $LUMRA_BUILD_DIR or
# build-release, with $LUMRA_JOBS jobs or one a core). Run from the checkout's top folder; the
# demo scripts source it and then find the runner at "$build/app/lumra".
# Ninja and unity batches, as the test build uses: about a third of the compile time of one
# source at a time, which is most of a first run.
bash scripts/install-deps.sh
build=${LUMRA_BUILD_DIR:-build-release}
# A tree made by an earlier version of this script keeps its generator.
generator=()
[ -f "$build/CMakeCache.txt" ] || generator=(-GNinja)
cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DLUMRA_SANITIZE=OFF \
  -DLUMRA_TESTS=OFF -DLUMRA_BENCH=OFF -DLUMRA_UNITY=ON
cmake --build "$build" -j"${LUMRA_JOBS:-$(nproc)}" --target lumra
