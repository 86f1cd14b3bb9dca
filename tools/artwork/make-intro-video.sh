#!/usr/bin/env bash
# Intro video: a rune circle kindles on black, turns, and the game's name rises
# from its glow; 10 s, 720 x 720, H.264, no sound.
# Needs the large rune from draw-rune.sh in WORK_DIR.
# Usage: make-intro-video.sh WORK_DIR OUT_DIR
set -euo pipefail
source "$(dirname "$0")/common.sh"
work="$1"; out="$2"
size=720; seconds=10; fps=24

# The name, on a transparent canvas of the video's size.
convert -size ${size}x${size} xc:none -font "$serif_bold" -pointsize 84 -kerning 14 -gravity Center \
  \( +clone -fill '#ff2a10' -annotate +0+0 'KELMORA' -blur 0x10 \) -compose Over -composite \
  -fill '#f4e2c8' -stroke '#8a1408' -strokewidth 2 -annotate +0+0 'KELMORA' \
  "${png_opts[@]}" "$work/intro-title.png"

# Layers: a pulsing ember glow, the turning rune with its own bloom, the name.
ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "nullsrc=s=${size}x${size}:r=${fps}:d=${seconds},format=gray,geq=lum='255*exp(-((X-360)*(X-360)+(Y-360)*(Y-360))/(2*150*150))*(0.55+0.45*sin(2*PI*T/2.5))',format=gbrp" \
  -loop 1 -framerate ${fps} -t ${seconds} -i "$work/rune-720.png" \
  -loop 1 -framerate ${fps} -t ${seconds} -i "$work/intro-title.png" \
  -filter_complex "
    [0:v]colorchannelmixer=rr=0.55:gg=0.05:bb=0.02,format=rgba[glow];
    [1:v]format=rgba,scale=600:600,rotate=a='t*PI/24':c=none:ow=600:oh=600,
         fade=t=in:st=0.3:d=2.5:alpha=1,fade=t=out:st=6.5:d=2:alpha=1[rune];
    [rune]split[rune_a][rune_b];
    [rune_b]gblur=sigma=14[bloom];
    [2:v]format=rgba,fade=t=in:st=4.2:d=1.6:alpha=1[title];
    [glow][bloom]overlay=60:60:format=auto[l1];
    [l1][rune_a]overlay=60:60:format=auto[l2];
    [l2][title]overlay=0:0:format=auto,
         fade=t=in:st=0:d=0.6,fade=t=out:st=9.0:d=1.0,format=yuv420p[v]" \
  -map "[v]" -an -c:v libx264 -preset slow -crf 30 -tune animation -profile:v high \
  -pix_fmt yuv420p -movflags +faststart -t ${seconds} -map_metadata -1 \
  -fflags +bitexact -flags:v +bitexact "$out/intro.mp4"
