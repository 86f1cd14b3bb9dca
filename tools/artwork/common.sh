# Shared settings of the artwork scripts (sourced).
serif_bold=/usr/share/fonts/opentype/urw-base35/P052-Bold.otf
# Reproducible PNGs: no time stamps, best compression.
png_opts=(-depth 8 -strip -define png:compression-level=9 -define png:exclude-chunks=date,time,tIME)
