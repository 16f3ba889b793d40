#!/usr/bin/env python3
"""Reads the screenshots the GL test kept with decoders of our own (Python's
struct) and libjpeg's djpeg, and checks the four quadrant colours."""
import shutil
import struct
import subprocess
import sys

QUADRANTS = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)]


def expected(x, y, w, h):
    return QUADRANTS[(1 if x >= w // 2 else 0) + (2 if y >= h // 2 else 0)]


def check(pixels, w, h, tolerance, margin=0):
    """pixels(x, y) with y from the top; returns the number of wrong pixels."""
    wrong = 0
    for y in range(0, h, 3):
        for x in range(0, w, 3):
            if margin and (abs(x - w // 2) < margin or abs(y - h // 2) < margin or x < 4 or x >= w - 4):
                continue
            got, want = pixels(x, y), expected(x, y, w, h)
            if any(abs(a - b) > tolerance for a, b in zip(got, want)):
                wrong += 1
    return wrong


def main():
    shots = sys.argv[1]
    failures = []
    tga = open(shots + "/t1.tga", "rb").read()
    idlen, cmap, itype = tga[0], tga[1], tga[2]
    w, h, bits, desc = struct.unpack_from("<HHBB", tga, 12)
    if (idlen, cmap, itype, bits, desc) != (0, 0, 2, 24, 0) or len(tga) != 18 + w * h * 3:
        failures.append("TGA header")
    # Bottom row first, B, G, R.
    tga_px = lambda x, y: tuple(reversed(tga[18 + ((h - 1 - y) * w + x) * 3:18 + ((h - 1 - y) * w + x) * 3 + 3]))
    if check(tga_px, w, h, 0):
        failures.append("TGA pixels")

    bmp = open(shots + "/shot.bmp", "rb").read()
    sig, size, _, offset, info, bw, bh, planes, bbits, comp, pixbytes, xres, yres = struct.unpack_from("<2sIIIIiiHHIIii", bmp, 0)
    row = (bw * 3 + 3) & ~3
    if (sig, offset, info, planes, bbits, comp, xres, yres) != (b"BM", 54, 40, 1, 24, 0, 3780, 3780) or size != len(bmp) \
            or pixbytes != row * bh:
        failures.append("BMP header")
    bmp_px = lambda x, y: tuple(reversed(bmp[54 + (bh - 1 - y) * row + x * 3:54 + (bh - 1 - y) * row + x * 3 + 3]))
    if check(bmp_px, bw, bh, 0):
        failures.append("BMP pixels")

    if shutil.which("djpeg"):
        ppm = subprocess.run(["djpeg", "-pnm", shots + "/j1.jpg"], check=True, capture_output=True).stdout
        magic, dims, _, data = ppm.split(b"\n", 3)
        jw, jh = map(int, dims.split())
        jpg_px = lambda x, y: tuple(data[(y * jw + x) * 3:(y * jw + x) * 3 + 3])
        if (jw, jh) != (w, h) or check(jpg_px, jw, jh, 8, margin=8):
            failures.append("JPEG pixels")
    else:
        print("djpeg not installed: JPEG not checked")
    if failures:
        print("FAILED:", ", ".join(failures))
        return 1
    print("screenshots read back: TGA %dx%d, BMP %dx%d, JPEG" % (w, h, bw, bh))
    return 0


if __name__ == "__main__":
    sys.exit(main())
