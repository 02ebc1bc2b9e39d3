#!/usr/bin/env bash
# Builds the .deb and .rpm packages into build-package/ (installed under /usr,
# service addresses as given to cmake, e.g. -DKAVREL_CONFIG_SERVICE_URL=...).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DBUILD_TESTING=OFF "$@" >/dev/null
cmake --build build-package
cd build-package
cpack -G DEB >/dev/null
cpack -G RPM >/dev/null
ls -1 "$PWD"/*.deb "$PWD"/*.rpm
