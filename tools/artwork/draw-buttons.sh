#!/usr/bin/env bash
# The news navigation arrow and the play button's face.
# Usage: draw-buttons.sh WORK_DIR OUT_DIR
set -euo pipefail
source "$(dirname "$0")/common.sh"
work="$1"; out="$2"

# shape_fill W H MASK GRADIENT OUT: paints GRADIENT (top to bottom) through MASK.
shape_fill() {
  convert -size "$1x$2" gradient:"$4" "$3" -alpha off -compose CopyOpacity -composite "$5"
}

# Navigation arrow, pointing right (the page mirrors it for "previous").
aw=120; ah=100
arrow="polygon 14,50 50,12 66,12 42,38 108,38 108,62 42,62 66,88 50,88"
convert -size ${aw}x${ah} xc:black -fill white -draw "$arrow" "$work/arrow-mask.png"
shape_fill $aw $ah "$work/arrow-mask.png" '#ff6a3a-#8a0c06' "$work/arrow-face.png"
convert -size ${aw}x${ah} xc:none -fill none -stroke '#2a1208' -strokewidth 6 -draw "$arrow" \
  "$work/arrow-face.png" -compose Over -composite \
  -fill none -stroke '#e0a070' -strokewidth 1.5 -draw "$arrow" \
  \( +clone -background '#c01008' -shadow 70x3+0+0 \) +swap -background none -layers merge +repage \
  -gravity Center -crop ${aw}x${ah}+0+0 +repage -flop \
  "${png_opts[@]}" "$out/figma-botao-direita.png"
# The shape above points left; flopping it makes the "next" arrow.

# Play button face: a carved stone plaque with a red enamel inlay and the word ENTRAR.
pw=516; ph=172
outer="polygon 24,4 492,4 512,24 512,148 492,168 24,168 4,148 4,24"
inner="polygon 34,18 482,18 498,34 498,138 482,154 34,154 18,138 18,34"
convert -size ${pw}x${ph} xc:black -fill white -draw "$outer" "$work/plaque-mask.png"
convert -size ${pw}x${ph} xc:black -fill white -draw "$inner" "$work/inlay-mask.png"
shape_fill $pw $ph "$work/plaque-mask.png" '#8a6448-#2a1a12' "$work/plaque.png"
shape_fill $pw $ph "$work/inlay-mask.png" '#e02418-#5a0604' "$work/inlay.png"
convert "$work/plaque.png" "$work/inlay.png" -compose Over -composite \
  \( -size ${pw}x${ph} radial-gradient:'rgba(255,150,90,0.35)'-'rgba(0,0,0,0)' \) -compose Screen -composite \
  "$work/plaque-mask.png" -alpha off -compose CopyOpacity -composite \
  -fill none -stroke '#1a0a06' -strokewidth 3 -draw "$outer" \
  -stroke '#c89060' -strokewidth 1.5 -draw "$inner" \
  -fill '#f0b070' -stroke '#3a1206' -strokewidth 1 \
  -draw "polygon 40,86 50,76 60,86 50,96" -draw "polygon 456,86 466,76 476,86 466,96" \
  -font "$serif_bold" -pointsize 76 -gravity Center -kerning 10 \
  -fill '#2a0604' -stroke none -annotate +3+6 'ENTRAR' \
  -fill '#fff0dc' -stroke '#7a1a0c' -strokewidth 1.5 -annotate +0+2 'ENTRAR' \
  "${png_opts[@]}" "$out/figma-entrar.png"
