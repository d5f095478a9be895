#!/usr/bin/env bash
# On a fresh Debian 12 machine: installs what the build needs, builds the lumra runner (Release,
# in build-release) and plays the demo script on it: the app signs in with the devservice's demo
# account, walks the five tabs, printing each screen, and lists the root folder. Arguments go to
# lumra (for example --timeout 30 on a slow machine).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-lumra.sh
"$build/app/lumra" "$@" app/demo.lumra
