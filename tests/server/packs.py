#!/usr/bin/env python3
"""Writes the packs the download tests serve: zz_test.pk3 (about 100 KB of stored
pseudo-random bytes and one real member) and exact.pk3, whose length is a multiple
of 1024. Usage: packs.py OUT_DIR"""
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from mkpack import Member, pack_bytes  # noqa: E402


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = random.Random(4207)
    noise = bytes(rng.getrandbits(8) for _ in range(100 * 1024 + 333))
    members = [Member("noise.bin", noise, method=0), Member("scripts/zz_test.txt", "a real member\n")]
    with open(os.path.join(out, "zz_test.pk3"), "wb") as f:
        f.write(pack_bytes(members))

    small = [Member("scripts/exact.txt", "exactly\n"), Member("pad.bin", bytes(rng.getrandbits(8) for _ in range(5000)), method=0)]
    length = len(pack_bytes(small))
    comment = b"x" * ((1024 - length % 1024) % 1024)
    data = pack_bytes(small, comment=comment)
    assert len(data) % 1024 == 0, len(data)
    with open(os.path.join(out, "exact.pk3"), "wb") as f:
        f.write(data)
    with open(os.path.join(out, "stamp"), "w") as f:
        f.write("packs\n")


if __name__ == "__main__":
    main()
