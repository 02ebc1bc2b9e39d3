#!/usr/bin/env bash
# Renders the program icon (ru.orvant.installer.svg, drawn by hand for this
# program) to the PNG sizes the desktop looks up. Needs ImageMagick.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 24 32 48 64 128 256; do
  convert -background none -density 384 ru.orvant.installer.svg -resize ${size}x${size} \
    "ru.orvant.installer-${size}.png"
done
