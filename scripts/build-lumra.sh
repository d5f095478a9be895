#!/usr/bin/env bash
# Installs what the build needs and builds the lumra runner (Release, in $LUMRA_BUILD_DIR or
# build-release, with $LUMRA_JOBS jobs or one a core). Run from the checkout's top folder; the
# demo scripts source it and then find the runner at "$build/app/lumra".
bash scripts/install-deps.sh
build=${LUMRA_BUILD_DIR:-build-release}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMRA_SANITIZE=OFF -DLUMRA_TESTS=OFF \
  -DLUMRA_BENCH=OFF
cmake --build "$build" -j"${LUMRA_JOBS:-$(nproc)}" --target lumra
