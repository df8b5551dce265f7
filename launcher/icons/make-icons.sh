#!/bin/sh
# Draws the application icon at 192 px and scales it to the sizes the desktop asks for.
set -e
cd "$(dirname "$0")"
convert -size 192x192 xc:none \
    -fill '#1d3f73' -draw 'roundrectangle 8,8 183,183 36,36' \
    -fill '#2c5aa0' -draw 'roundrectangle 8,8 183,96 36,36' -draw 'rectangle 8,56 183,96' \
    -fill none -stroke '#ffd23f' -strokewidth 20 -draw 'circle 92,92 92,44' \
    -stroke '#ffd23f' -strokewidth 20 -draw 'line 110,112 150,156' \
    -stroke none -fill '#ffffff' -draw 'polygon 76,68 76,116 116,92' \
    PNG32:/tmp/quibrel-icon-192.png
for size in 16 24 32 48; do
    convert /tmp/quibrel-icon-192.png -filter Lanczos -resize ${size}x${size} -strip \
        PNG32:quibrel-launcher-$size.png
done
