#!/usr/bin/env bash
# Stage background: a dark wall of brown stone blocks lit red from below.
# Usage: draw-background.sh WORK_DIR OUT_DIR
set -euo pipefail
source "$(dirname "$0")/common.sh"
work="$1"; out="$2"
w=1440; h=900

# Stone grain: seeded noise, smeared and tinted brown.
convert -size ${w}x${h} -seed 4711 xc:gray50 +noise Random -colorspace Gray \
  -blur 0x2 -level 35%,65% \
  \( -size ${w}x${h} -seed 97 plasma:gray40-gray60 -colorspace Gray -blur 0x6 \) \
  -compose Overlay -composite "$work/grain.png"

# Blocks: rows of uneven stones, each with its own shade; mortar stays dark.
awk -v w=$w -v h=$h 'BEGIN {
  srand(1311);
  y = 0; row = 0;
  while (y < h) {
    rh = 78 + int(rand() * 30);
    x = (row % 2) ? -int(60 + rand() * 60) : -int(rand() * 40);
    while (x < w) {
      bw = 130 + int(rand() * 110);
      g = 55 + int(rand() * 45);
      printf "fill rgb(%d,%d,%d) roundrectangle %d,%d %d,%d 6,6\n", g, g, g, x + 3, y + 3, x + bw - 3, y + rh - 3;
      x += bw;
    }
    y += rh; row++;
  }
}' > "$work/blocks.mvg"
convert -size ${w}x${h} xc:gray12 -draw "$(cat "$work/blocks.mvg")" -blur 0x1.5 "$work/blocks.png"

# Bevel: light from above-left on each block.
convert "$work/blocks.png" -shade 120x35 -auto-level -level 20%,90% "$work/shade.png"

convert "$work/grain.png" "$work/blocks.png" -compose Multiply -composite \
  "$work/shade.png" -compose Overlay -composite \
  -auto-level -level 0%,115% \
  -colorspace sRGB -type TrueColor +level-colors '#0a0504','#c49a78' \
  \( -size ${w}x${h} radial-gradient:'rgba(0,0,0,0)'-'rgba(0,0,0,0.6)' \) -compose Over -composite \
  \( -size ${w}x360 gradient:'rgba(150,20,8,0)'-'rgba(170,24,8,0.55)' -sigmoidal-contrast 3,50% \) -gravity South -compose Screen -composite \
  -gravity Center -crop ${w}x${h}+0+0 +repage \
  -strip -type TrueColor -sampling-factor 4:2:0 -interlace Plane -quality 62 \
  "$out/figma-background.jpg"
