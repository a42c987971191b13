#!/usr/bin/env bash
# Renders the Brushwick icon PNGs from the SVG sources; needs rsvg-convert (Debian package librsvg2-bin). Developer tool, not part of the build.
set -euo pipefail
cd "$(dirname "$0")"

# The big artwork blurs below 32 px, so the smallest sizes come from a pixel-aligned simplified drawing.
for size in 16 24; do
    rsvg-convert --width "$size" --height "$size" --output "brushwick-$size.png" brushwick-small.svg
done
for size in 32 48 128; do
    rsvg-convert --width "$size" --height "$size" --output "brushwick-$size.png" brushwick.svg
done
