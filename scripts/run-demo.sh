#!/usr/bin/env bash
# On a fresh Debian 12 machine: installs what the build needs, builds the lumra runner (Release,
# in build-release) and plays the demo script on it: the app signs in with the devservice's demo
# account, walks the five tabs, printing each screen, and lists the root folder. Arguments go to
# lumra (for example --timeout 30 on a slow machine).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${LUMRA_BUILD_DIR:-build-release}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMRA_SANITIZE=OFF -DLUMRA_TESTS=OFF \
  -DLUMRA_BENCH=OFF
cmake --build "$build" -j"${LUMRA_JOBS:-$(nproc)}" --target lumra
"$build/app/lumra" "$@" app/demo.lumra
