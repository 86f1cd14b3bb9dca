#!/usr/bin/env python3
"""Two versions of one large client file for bench/patch.sh.

Usage: patch_make_files.py OUT_DIR MIB
OUT_DIR/v1/data/large.bin is MIB MiB of game-data-like content (half random
blocks, half repeated records); OUT_DIR/v2 is the same client with a small
change: a few bytes overwritten in three places and 100 bytes inserted in
the middle, which shifts everything after them. Both versions also hold a
small executable that changes.
"""
import os
import random
import sys

out, mib = sys.argv[1], int(sys.argv[2])
rng = random.Random(20261216)
size = mib * 1024 * 1024
chunks = []
made = 0
while made < size:
    if rng.random() < 0.5:
        block = rng.randbytes(4096)
    else:
        record = b"item %08d name=%s weight=%d\n" % (rng.randrange(10**8), rng.choice([b"sword", b"shield", b"potion"]), rng.randrange(1000))
        block = (record * (4096 // len(record) + 1))[:4096]
    chunks.append(block)
    made += len(block)
v1 = b"".join(chunks)[:size]
v2 = bytearray(v1)
for at in (size // 7, size // 3, size - 4096):
    v2[at:at + 8] = b"CHANGED!"
middle = size // 2
v2[middle:middle] = rng.randbytes(100)

for version, data, exe in (("v1", v1, b"client v1"), ("v2", bytes(v2), b"client v2")):
    os.makedirs(os.path.join(out, version, "data"), exist_ok=True)
    with open(os.path.join(out, version, "data", "large.bin"), "wb") as f:
        f.write(data)
    with open(os.path.join(out, version, "otclient"), "wb") as f:
        f.write(exe)
