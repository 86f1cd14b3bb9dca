#!/usr/bin/env bash
# The rune circle that turns slowly behind the panels (transparent background).
# Also drawn larger for the intro video.
# Usage: draw-rune.sh WORK_DIR OUT_DIR
set -euo pipefail
source "$(dirname "$0")/common.sh"
work="$1"; out="$2"

# rune_mvg SIZE: the drawing commands for a rune circle SIZE pixels across.
rune_mvg() {
  awk -v s="$1" 'BEGIN {
    pi = atan2(0, -1); c = s / 2; k = s / 500;
    printf "fill none stroke-linecap round stroke-linejoin round\n";
    printf "stroke-width %.2f circle %.1f,%.1f %.1f,%.1f\n", 4 * k, c, c, c, c - 232 * k;
    printf "stroke-width %.2f circle %.1f,%.1f %.1f,%.1f\n", 2 * k, c, c, c, c - 222 * k;
    printf "stroke-width %.2f circle %.1f,%.1f %.1f,%.1f\n", 3 * k, c, c, c, c - 176 * k;
    printf "stroke-width %.2f circle %.1f,%.1f %.1f,%.1f\n", 2 * k, c, c, c, c - 96 * k;
    # Two triangles make the star inside the inner ring.
    for (t = 0; t < 2; t++) {
      printf "stroke-width %.2f polygon", 3 * k;
      for (i = 0; i < 3; i++) {
        a = -pi / 2 + t * pi + i * 2 * pi / 3;
        printf " %.1f,%.1f", c + 172 * k * cos(a), c + 172 * k * sin(a);
      }
      printf "\n";
    }
    # Runes between the two outer rings: each a stave with two or three strokes.
    srand(2024);
    for (i = 0; i < 24; i++) {
      a = i * 2 * pi / 24; ca = cos(a); sa = sin(a); tx = -sa; ty = ca;
      r0 = 184 * k; r1 = 214 * k;
      x0 = c + r0 * ca; y0 = c + r0 * sa; x1 = c + r1 * ca; y1 = c + r1 * sa;
      printf "stroke-width %.2f line %.1f,%.1f %.1f,%.1f\n", 3 * k, x0, y0, x1, y1;
      n = 1 + int(rand() * 2);
      for (j = 0; j < n; j++) {
        f = 0.25 + rand() * 0.5; d = (rand() < 0.5 ? -1 : 1) * 8 * k;
        mx = x0 + (x1 - x0) * f; my = y0 + (y1 - y0) * f;
        ex = mx + d * tx + (rand() - 0.5) * 8 * k * ca; ey = my + d * ty + (rand() - 0.5) * 8 * k * sa;
        printf "stroke-width %.2f line %.1f,%.1f %.1f,%.1f\n", 2.5 * k, mx, my, ex, ey;
      }
    }
    # Spokes from the inner ring to the star, and a small eye in the middle.
    for (i = 0; i < 6; i++) {
      a = -pi / 2 + i * pi / 3;
      printf "stroke-width %.2f line %.1f,%.1f %.1f,%.1f\n", 2 * k, c + 28 * k * cos(a), c + 28 * k * sin(a), c + 96 * k * cos(a), c + 96 * k * sin(a);
    }
    printf "stroke-width %.2f circle %.1f,%.1f %.1f,%.1f\n", 3 * k, c, c, c, c - 28 * k;
    printf "fill white stroke none circle %.1f,%.1f %.1f,%.1f\n", c, c, c, c - 9 * k;
  }'
}

# draw_rune SIZE COLOR GLOW OUT
draw_rune() {
  local size="$1" color="$2" glow="$3" dest="$4"
  convert -size "${size}x${size}" xc:none -stroke white -draw "$(rune_mvg "$size")" "$work/rune-mask.png"
  convert "$work/rune-mask.png" \
    \( +clone -background "$glow" -shadow 100x$((size / 60))+0+0 \) +swap -background none -layers merge +repage \
    -gravity Center -crop "${size}x${size}+0+0" +repage \
    \( "$work/rune-mask.png" -fill "$color" -colorize 100 \) -compose Over -composite \
    "${png_opts[@]}" "$dest"
}

draw_rune 500 '#d8401c' '#b01008' "$out/figma-login-semfundo.png"
draw_rune 720 '#ff5a26' '#c01208' "$work/rune-720.png"
