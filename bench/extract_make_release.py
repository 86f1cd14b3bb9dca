#!/usr/bin/env python3
"""Writes a synthetic client release for the extraction benchmark.

Usage: extract_make_release.py OUT_DIR [FILES] [TOTAL_MIB] [--client-only]

OUT_DIR/client/ gets FILES files (text-like, binary-like and incompressible,
sizes from a few bytes to a few MiB, in nested folders) and two packages of
it: OUT_DIR/deflate.zip (Deflate, zlib level 6) and OUT_DIR/zstd.zip
(Zstandard level 3, method 93, through libzstd since no packaged tool writes
such ZIPs). Deterministic for the same arguments. With --client-only only
the client folder is written (bench/update.sh publishes it itself).
"""
import ctypes
import ctypes.util
import os
import random
import struct
import sys
import zlib


def load_zstd():
    lib = ctypes.CDLL(ctypes.util.find_library("zstd") or "libzstd.so.1")
    lib.ZSTD_compressBound.restype = ctypes.c_size_t
    lib.ZSTD_compressBound.argtypes = [ctypes.c_size_t]
    lib.ZSTD_compress.restype = ctypes.c_size_t
    lib.ZSTD_compress.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int]
    lib.ZSTD_isError.restype = ctypes.c_uint
    lib.ZSTD_isError.argtypes = [ctypes.c_size_t]

    def compress(data):
        bound = lib.ZSTD_compressBound(len(data))
        out = ctypes.create_string_buffer(bound)
        n = lib.ZSTD_compress(out, bound, data, len(data), 3)
        if lib.ZSTD_isError(n):
            raise RuntimeError("zstd failed")
        return out.raw[:n]

    return compress


def deflate(data):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def make_files(root, count, total_bytes, rng):
    words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))).encode() for _ in range(2000)]
    text = b"".join(b" ".join(rng.choice(words) for _ in range(rng.randint(3, 12))) + b"\n" for _ in range(200000))
    names = []
    # Sizes: most files small, a few large (like a game client's data).
    weights = [rng.paretovariate(1.2) for _ in range(count)]
    scale = total_bytes / sum(weights)
    for i in range(count):
        size = max(1, int(weights[i] * scale))
        folder = os.path.join("data", *(f"d{rng.randint(0, 9)}" for _ in range(rng.randint(0, 3))))
        name = os.path.join(folder, f"file{i:05d}.{rng.choice(['lua', 'otui', 'png', 'dat', 'spr', 'otfont'])}")
        kind = i % 4
        if kind == 3:
            data = rng.randbytes(size)
        elif kind == 2:
            data = bytes((rng.randrange(16) * (j % 7)) & 0xFF for j in range(min(size, 4096))) * (size // 4096 + 1)
            data = data[:size]
        else:
            data = b""
            while len(data) < size:
                start = rng.randrange(len(text) // 2)
                data += text[start:start + size - len(data)]
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        names.append(name)
    return names


def write_zip(path, root, names, method, compress):
    central = []
    with open(path, "wb") as out:
        for name in names:
            with open(os.path.join(root, name), "rb") as f:
                data = f.read()
            body = compress(data)
            crc = zlib.crc32(data)
            encoded = name.replace(os.sep, "/").encode()
            offset = out.tell()
            out.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0x0800, method, 0, 0x21, crc, len(body), len(data), len(encoded), 0))
            out.write(encoded)
            out.write(body)
            central.append(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x0314, 20, 0x0800, method, 0, 0x21, crc,
                                       len(body), len(data), len(encoded), 0, 0, 0, 0, 0o100644 << 16, offset) + encoded)
        start = out.tell()
        for record in central:
            out.write(record)
        size = out.tell() - start
        out.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(central), len(central), size, start, 0))


def main():
    args = [a for a in sys.argv[1:] if a != "--client-only"]
    out_dir = args[0]
    count = int(args[1]) if len(args) > 1 else 4000
    total = int(args[2]) if len(args) > 2 else 200
    rng = random.Random(20261215)
    root = os.path.join(out_dir, "client")
    names = make_files(root, count, total << 20, rng)
    if "--client-only" in sys.argv:
        return
    names.sort()
    write_zip(os.path.join(out_dir, "deflate.zip"), root, names, 8, deflate)
    write_zip(os.path.join(out_dir, "zstd.zip"), root, names, 93, load_zstd())


if __name__ == "__main__":
    main()
