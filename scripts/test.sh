#!/usr/bin/env bash
# Installs dependencies, builds with tests and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# Installed under /usr like the packages, so the packaging test packs this
# build instead of making a second one.
scripts/build.sh -DBUILD_TESTING=ON -DKAVREL_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr \
  -DKAVREL_ANSIBLE_COLLECTION=ON
cd build
# The fast suites first, so that a fault shows within minutes; then the rest.
status=0
ctest --output-on-failure -L fast -j2 || status=1
ctest --output-on-failure -LE fast --timeout 900 -j2 || status=1
exit $status
