#!/usr/bin/env bash
# Installs dependencies, builds with tests and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh -DBUILD_TESTING=ON -DKAVREL_WERROR=ON
cd build
ctest --output-on-failure --timeout 900 -j2
