#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the benchmarks need.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl zlib1g-dev libicu-dev libplist-dev uuid-dev libasio-dev
  libsqlite3-dev libleveldb-dev libxml2-dev
  libjpeg62-turbo-dev libpng-dev libgif-dev
  rapidjson-dev nlohmann-json3-dev libvips-tools libvips-dev libspdlog-dev libcurl4-openssl-dev
  python3
  sqlite3
  curl gir1.2-gupnp-1.6 python3-gi tshark socat iproute2 gdb
  microsocks
  clang-14 libclang-rt-14-dev
  nginx wrk apache2-utils python3-websockets
  lld
  libtext-vcard-perl
  libavahi-client-dev avahi-daemon avahi-utils dbus
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
