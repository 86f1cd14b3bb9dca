#!/usr/bin/env python3
"""Draws the launcher's 32 x 32 window icon (a faceted amber hexagon on a
transparent ground) as raw RGBA bytes, rows top to bottom.

usage: make_window_icon.py OUT.rgba [SIZE]
"""
import math
import sys


def hexagon_distance(x, y):
    # Distance-like measure to a pointy-top regular hexagon of radius 1.
    ax, ay = abs(x), abs(y)
    return max(ax * math.sqrt(3) / 2 + ay / 2, ay)


def pixel(size, px, py):
    samples = 4
    covered = 0.0
    shade = 0.0
    for sy in range(samples):
        for sx in range(samples):
            x = ((px + (sx + 0.5) / samples) / size) * 2 - 1
            y = ((py + (sy + 0.5) / samples) / size) * 2 - 1
            d = hexagon_distance(x / 0.92, y / 0.92)
            if d <= 1.0:
                covered += 1
                # Facets: light from the top left, a bright core, a dark rim.
                facet = 0.55 + 0.35 * (-(x + y) / 2) + (0.3 if d < 0.45 else 0.0)
                shade += max(0.0, min(1.0, facet * (1.0 if d < 0.86 else 0.6)))
    if covered == 0:
        return (0, 0, 0, 0)
    light = shade / covered
    alpha = covered / (samples * samples)
    r = int(255 * min(1.0, 0.45 + 0.6 * light))
    g = int(255 * min(1.0, 0.18 + 0.55 * light))
    b = int(255 * min(1.0, 0.04 + 0.2 * light))
    return (r, g, b, int(round(255 * alpha)))


def main():
    out = sys.argv[1]
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 32
    data = bytearray()
    for py in range(size):
        for px in range(size):
            data.extend(pixel(size, px, py))
    with open(out, "wb") as f:
        f.write(bytes(data))


if __name__ == "__main__":
    main()
