#!/bin/sh
# Draws the application icon (a green rounded square with a white "N" (the page's brand mark)) at
# every size the program and its installers use. Needs ImageMagick 6 and the
# DejaVu fonts; the PNGs are committed, so this only runs when the art changes.
set -eu
cd "$(dirname "$0")"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
# Drawn once large, then scaled down, so every size has the same shape.
convert -size 1024x1024 xc:none \
  -fill '#07976d' -draw 'roundrectangle 32,32 991,991 200,200' \
  -fill '#ffffff' -font "$font" -pointsize 700 -gravity center -annotate +0+20 'N' \
  master.png
for size in 256 128 64 48 32 16; do
  convert master.png -filter Lanczos -resize "${size}x${size}" -strip -depth 8 -define png:color-type=6 -define png:bit-depth=8 "icon-${size}.png"
done
rm -f master.png
