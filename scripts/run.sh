#!/usr/bin/env bash
# Installs dependencies, builds, and starts the program: on the current
# display, or on a private Xvfb display when there is none.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
if [ -n "${DISPLAY:-}" ]; then
  exec build/orvant-installer "DISPLAY=$DISPLAY" ${XAUTHORITY:+"XAUTHORITY=$XAUTHORITY"} \
    --started-user "${SUDO_USER:-$(id -un)}"
fi
echo "No display: starting on Xvfb; close the window or press Ctrl+C to end."
exec xvfb-run -a -s "-screen 0 1024x768x24" build/orvant-installer --started-user "$(id -un)"
