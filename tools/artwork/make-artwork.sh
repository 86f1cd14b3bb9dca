#!/usr/bin/env bash
# Draws the launcher page's artwork into page/assets/: the background, the rune,
# the news arrow, the play button face, the four spare images and the intro video.
# The outputs are committed; run this only to change the artwork.
# Needs Debian's imagemagick, ffmpeg, fonts-urw-base35 and fonts-dejavu-core.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
out="$(mkdir -p "${1:-$here/../../page/assets}" && cd "${1:-$here/../../page/assets}" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$here/draw-background.sh" "$work" "$out"
"$here/draw-rune.sh" "$work" "$out"
"$here/draw-buttons.sh" "$work" "$out"
"$here/draw-spare-images.sh" "$work" "$out"
"$here/make-intro-video.sh" "$work" "$out"

ls -l "$out"
