#!/usr/bin/env bash
# The four images that are served with the page but not drawn by it.
# Needs the background from draw-background.sh in OUT_DIR.
# Usage: draw-spare-images.sh WORK_DIR OUT_DIR
set -euo pipefail
source "$(dirname "$0")/common.sh"
work="$1"; out="$2"

# Wide splash: the wall with the game's name.
convert "$out/figma-background.jpg" -resize 836x470^ -gravity Center -extent 836x470 \
  -fill '#000000' -colorize 35 \
  -font "$serif_bold" -pointsize 92 -kerning 18 \
  -fill '#1a0604' -annotate +4+6 'KELMORA' \
  -fill '#e8d8c0' -stroke '#7a1008' -strokewidth 2 -annotate +0+0 'KELMORA' \
  -alpha off -blur 0x0.6 +dither -colors 96 "${png_opts[@]}" "$out/background.png"

# Program icon: a red hexagonal gem on a dark stone disc.
hex="polygon 128,28 214,78 214,178 128,228 42,178 42,78"
convert -size 256x256 xc:none \
  -fill '#241a16' -stroke '#5a3214' -strokewidth 8 -draw "circle 128,128 128,8" \
  \( -size 256x256 radial-gradient:'#ff7a5a'-'#6a0404' \
     \( -size 256x256 xc:black -fill white -draw "$hex" \) -alpha off -compose CopyOpacity -composite \) \
  -compose Over -composite \
  -fill none -stroke '#2a0604' -strokewidth 4 -draw "$hex" \
  -stroke '#ffb090' -strokewidth 2 -draw "polyline 128,28 128,228" -draw "polyline 42,78 214,178" -draw "polyline 214,78 42,178" \
  "${png_opts[@]}" "$out/clienticon.png"

# Small stone panel with a diamond at its head.
convert -size 188x164 xc:none \
  -fill '#2b2424' -stroke '#4a3830' -strokewidth 3 -draw "roundrectangle 4,14 183,159 4,4" \
  -fill none -stroke 'rgba(170,16,10,0.35)' -strokewidth 1 -draw "roundrectangle 10,20 177,153 2,2" \
  -fill '#d81414' -stroke '#2a0a06' -strokewidth 1 -draw "polygon 94,2 106,14 94,26 82,14" \
  -fill '#5a3214' -stroke none -draw "rectangle 24,48 163,50" \
  "${png_opts[@]}" "$out/boosted_today_panel.png"

# Thin dark bar with a red hairline, for an "online" strip.
convert -size 1020x46 gradient:'rgba(14,8,8,0.95)'-'rgba(6,3,3,0.8)' \
  \( -size 1020x2 gradient:'#a00a0a'-'#5a3214' -rotate 90 -resize 1020x2! \) -gravity South -compose Over -composite \
  -fill '#d81414' -draw "circle 24,23 24,18" \
  "${png_opts[@]}" "$out/top_online_bar.png"
