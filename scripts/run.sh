#!/usr/bin/env bash
# Installs dependencies, builds, and runs the demonstration: the program
# against a loopback configuration service with harmless sample packages, on
# the current display, or on a private Xvfb display with screenshots. Run as
# root (it installs, and afterwards removes, the sample packages).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh demo
# Only the program the demonstration runs; the tests and the packages'
# Ansible collection are scripts/test.sh's.
cmake -S . -B build -G Ninja -DBUILD_TESTING=OFF -DKAVREL_ANSIBLE_COLLECTION=OFF >/dev/null
cmake --build build --target orvant-installer-loopback
exec python3 tools/demo/run_demo.py build/tools/loopback/orvant-installer-loopback build/demo
