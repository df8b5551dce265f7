#!/bin/sh
# Renders the application icon's PNG sizes from quibrel-launcher.svg. The small sizes are
# scaled down from a 192 px rendering, which keeps their strokes as sharp as the drawing they
# were first made from; the large ones are rendered at their own size.
set -e
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rsvg-convert -w 192 -h 192 quibrel-launcher.svg -o "$work/icon-192.png"
for size in 16 24 32 48; do
    convert "$work/icon-192.png" -filter Lanczos -resize ${size}x${size} -strip \
        PNG32:quibrel-launcher-$size.png
done
for size in 64 128 256; do
    rsvg-convert -w $size -h $size quibrel-launcher.svg -o "$work/icon-$size.png"
    convert "$work/icon-$size.png" -strip PNG32:quibrel-launcher-$size.png
done
