#!/usr/bin/env bash
# Renders the committed PNG icons from the SVG, after a change to it (needs librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 24 32 48 64 128 256; do
    mkdir -p "${size}x${size}"
    rsvg-convert -w "$size" -h "$size" org.oskrel.oskrel.svg -o "${size}x${size}/org.oskrel.oskrel.png"
done
