#!/usr/bin/env python3
"""Writes the launcher's icon as PNG files for Linux desktops: the window
icon's artwork drawn at 16, 24, 32, 48, 64, 128 and 256 pixels.

usage: make_png_icons.py OUT_DIR   (writes OUT_DIR/kelmora-launcher-<N>.png)
"""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_window_icon import pixel  # noqa: E402

SIZES = (16, 24, 32, 48, 64, 128, 256)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(size):
    rows = bytearray()
    for py in range(size):
        rows.append(0)  # filter: none
        for px in range(size):
            rows.extend(pixel(size, px, py))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for size in SIZES:
        with open(os.path.join(out, "kelmora-launcher-%d.png" % size), "wb") as f:
            f.write(png(size))


if __name__ == "__main__":
    main()
