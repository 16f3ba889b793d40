#!/usr/bin/env python3
"""Image fixture generator: writes TGA, PNG, BMP and PCX files (and JPEG through
libjpeg's cjpeg) from known pixel patterns, with malformed variants, for the
renderer's reader tests, fuzz seeds and benchmarks.

Usage: mkimage.py OUTDIR [--large]

OUTDIR/cases.txt lists one case per line, tab-separated:
  id  file  outcome  detail
outcome "ok": detail "WIDTH HEIGHT TOLERANCE" and OUTDIR/<id>.rgba holds the
expected RGBA rows, top row first. outcome "drop": detail is the drop message.
outcome "fail": detail is the printed text ("level:text", "\\n" escaped, "|"
between lines) or "-" for a silent failure. "{name}" stands for the file name.
"""
import os
import struct
import subprocess
import sys
import zlib


def pattern(w, h, alpha=False, seed=0):
    px = []
    for y in range(h):
        for x in range(w):
            r = (x * 37 + y * 11 + seed) & 255
            g = (x * 13 + y * 29 + 2 * seed) & 255
            b = (x * 7 + y * 53 + 3 * seed) & 255
            a = ((x * 19 + y * 23) & 255) if alpha else 255
            px.append((r, g, b, a))
    return px


def rgba_bytes(px):
    return bytes(c for p in px for c in p)


# --------------------------------------------------------------------------- TGA
def tga(w, h, px, itype=2, bits=24, rle=False, topdown=False, ident=b"", cmap=0):
    head = struct.pack("<BBBHHBHHHHBB", len(ident), cmap, itype, 0, 0, 0, 0, 0, w, h, bits, 0x20 if topdown else 0)
    rows = list(range(h)) if topdown else list(range(h - 1, -1, -1))
    out = []
    for y in rows:
        for x in range(w):
            r, g, b, a = px[y * w + x]
            if bits == 8:
                out.append(bytes([r]))
            elif bits == 24:
                out.append(bytes([b, g, r]))
            else:
                out.append(bytes([b, g, r, a]))
    body = b""
    if not rle:
        body = b"".join(out)
    else:
        # Alternating repeat and raw packets of varying length, across row ends.
        i, n, toggle = 0, len(out), 0
        while i < n:
            if toggle % 2 == 0:
                run = 1
                while i + run < n and run < 128 and out[i + run] == out[i]:
                    run += 1
                body += bytes([0x80 | (run - 1)]) + out[i]
                i += run
            else:
                run = min(5 + toggle % 7, n - i, 128)
                body += bytes([run - 1]) + b"".join(out[i:i + run])
                i += run
            toggle += 1
    return head + ident + body


def tga_expected(w, h, px, bits):
    if bits == 8:
        return [(p[0], p[0], p[0], 255) for p in px]
    if bits == 24:
        return [(p[0], p[1], p[2], 255) for p in px]
    return px


# --------------------------------------------------------------------------- PNG
def chunk(ctype, data):
    return struct.pack(">I", len(data)) + ctype + data + struct.pack(">I", zlib.crc32(ctype + data) & 0xFFFFFFFF)


def png_filter(raw_rows, bpp):
    out = b""
    prev = bytes(len(raw_rows[0])) if raw_rows else b""
    for y, row in enumerate(raw_rows):
        f = y % 5
        enc = bytearray()
        for i in range(len(row)):
            left = row[i - bpp] if i >= bpp else 0
            up = prev[i]
            ul = prev[i - bpp] if i >= bpp else 0
            if f == 0:
                pred = 0
            elif f == 1:
                pred = left
            elif f == 2:
                pred = up
            elif f == 3:
                pred = (left + up) >> 1
            else:
                p = left + up - ul
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - ul)
                pred = left if pa <= pb and pa <= pc else (up if pb <= pc else ul)
            enc.append((row[i] - pred) & 255)
        out += bytes([f]) + bytes(enc)
        prev = row
    return out


def pack_samples(samples, depth):
    if depth >= 8:
        out = bytearray()
        for s in samples:
            out += struct.pack(">H", s) if depth == 16 else bytes([s])
        return bytes(out)
    out = bytearray()
    per = 8 // depth
    for i in range(0, len(samples), per):
        v = 0
        group = samples[i:i + per]
        for j, s in enumerate(group):
            v |= s << (8 - depth * (j + 1))
        out.append(v)
    return bytes(out)


def png(w, h, ctype, depth, samples_of, interlace=0, palette=None, trns=None, split=1, extra_idat=b"",
        ihdr_len=13, sig=b"\x89PNG\r\n\x1a\n", compression=0, tail=True, bad_filter=False):
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[ctype]
    bpp = max(1, channels * depth // 8)

    def rows_for(xs, ys):
        rows = []
        for y in ys:
            s = []
            for x in xs:
                s += samples_of(x, y)
            rows.append(pack_samples(s, depth))
        return rows

    if not interlace:
        data = png_filter(rows_for(range(w), range(h)), bpp)
    else:
        data = b""
        for x0, y0, dx, dy in ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)):
            xs, ys = range(x0, w, dx), range(y0, h, dy)
            if len(xs) and len(ys):
                data += png_filter(rows_for(xs, ys), bpp)
    if bad_filter:
        data = bytes([5]) + data[1:]
    z = zlib.compress(data + extra_idat, 9)
    ihdr = struct.pack(">IIBBBBB", w, h, depth, ctype, compression, 0, interlace)[:ihdr_len]
    out = sig + chunk(b"IHDR", ihdr)
    if palette is not None:
        out += chunk(b"PLTE", palette)
    if trns is not None:
        out += chunk(b"tRNS", trns)
    step = max(1, (len(z) + split - 1) // split)
    parts = [z[i:i + step] for i in range(0, len(z), step)]
    for i, part in enumerate(parts):
        out += chunk(b"IDAT", part)
        if i == 0 and split > 1:
            out += chunk(b"IDAT", b"")
    if tail:
        out += chunk(b"IEND", b"")
    return out


# --------------------------------------------------------------------------- BMP
def bmp(w, h, px, bits=24, padded=True, negative=False, palette=None, indexes=None, compression=0,
        size_field=None, offset_field=None, sig=b"BM", height_field=None):
    rows = list(range(h)) if negative else list(range(h - 1, -1, -1))
    body = b""
    for y in rows:
        row = b""
        for x in range(w):
            if bits == 8:
                row += bytes([indexes[y * w + x]])
            elif bits == 16:
                r, g, b, a = px[y * w + x]
                v = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)
                row += struct.pack("<H", v)
            elif bits == 24:
                r, g, b, a = px[y * w + x]
                row += bytes([b, g, r])
            else:
                r, g, b, a = px[y * w + x]
                row += bytes([b, g, r, a])
        if padded:
            row += bytes((-len(row)) % 4)
        body += row
    pal = b""
    if bits == 8:
        pal = b"".join(bytes([b, g, r, 0]) for (r, g, b) in palette) + bytes(1024 - 4 * len(palette))
    offset = 54 + len(pal) if offset_field is None else offset_field
    hf = (-h if negative else h) if height_field is None else height_field
    info = struct.pack("<IiiHHIIiiII", 40, w, hf, 1, bits, compression, len(body), 3780, 3780, 0, 0)
    total = 14 + len(info) + len(pal) + len(body)
    head = sig + struct.pack("<IHHI", total if size_field is None else size_field, 0, 0, offset)
    return head + info + pal + body


def bmp_expected(w, h, px, bits, palette=None, indexes=None):
    out = []
    for i, p in enumerate(px):
        if bits == 8:
            r, g, b = palette[indexes[i]]
            out.append((r, g, b, 255))
        elif bits == 16:
            r, g, b = p[0] & 0xF8, p[1] & 0xF8, p[2] & 0xF8
            out.append((r, g, b, 255))
        elif bits == 24:
            out.append((p[0], p[1], p[2], 255))
        else:
            out.append(p)
    return out


# --------------------------------------------------------------------------- PCX
def pcx(w, h, indexes, palette, xmax=None, ymax=None, marker=12, truncate_rle=False, version=5):
    head = bytearray(128)
    head[0], head[1], head[2], head[3] = 10, version, 1, 8
    struct.pack_into("<hhhh", head, 4, 0, 0, w - 1 if xmax is None else xmax, h - 1 if ymax is None else ymax)
    head[65] = 1
    struct.pack_into("<H", head, 66, w)
    body = bytearray()
    i = 0
    while i < len(indexes):
        run = 1
        while i + run < len(indexes) and run < 63 and indexes[i + run] == indexes[i]:
            run += 1
        v = indexes[i]
        if run > 1 or v >= 192:
            body += bytes([0xC0 | run, v])
        else:
            body.append(v)
        i += run
    if truncate_rle:
        body = body[:-1] + bytes([0xC5])   # a run whose value byte is missing
        return bytes(head) + bytes(body)
    pal = bytes(c for rgb in palette for c in rgb) + bytes(768 - 3 * len(palette))
    return bytes(head) + bytes(body) + bytes([marker]) + pal


# --------------------------------------------------------------------------- JPEG
def jpeg(path_ppm, path_jpg, w, h, px, quality=90, grey=False, progressive=False):
    with open(path_ppm, "wb") as f:
        if grey:
            f.write(b"P5\n%d %d\n255\n" % (w, h) + bytes(p[0] for p in px))
        else:
            f.write(b"P6\n%d %d\n255\n" % (w, h) + bytes(c for p in px for c in p[:3]))
    mode = ["-progressive"] if progressive else []
    subprocess.run(["cjpeg", "-quality", str(quality)] + mode + ["-outfile", path_jpg, path_ppm], check=True)
    # The reference pixels come from libjpeg's own djpeg, not from our reader.
    ref = subprocess.run(["djpeg", "-pnm", path_jpg], check=True, capture_output=True).stdout
    magic, dims, maxv, data = ref.split(b"\n", 3)
    rw, rh = map(int, dims.split())
    if magic == b"P5":
        return [(v, v, v, 255) for v in data]
    return [(data[i], data[i + 1], data[i + 2], 255) for i in range(0, len(data), 3)]


def main():
    out = sys.argv[1]
    large = "--large" in sys.argv
    os.makedirs(out, exist_ok=True)
    corpus = os.path.join(out, "corpus")
    os.makedirs(corpus, exist_ok=True)
    cases = []

    def ok(cid, ext, data, w, h, expected, tol=0):
        fn = cid + "." + ext
        open(os.path.join(out, fn), "wb").write(data)
        open(os.path.join(out, cid + ".rgba"), "wb").write(rgba_bytes(expected))
        cases.append((cid, fn, "ok", "%d %d %d" % (w, h, tol)))
        seed(ext, data)

    def bad(cid, ext, data, outcome, detail):
        fn = cid + "." + ext
        open(os.path.join(out, fn), "wb").write(data)
        cases.append((cid, fn, outcome, detail))
        seed(ext, data)

    def seed(ext, data):
        # Fuzz seeds: the format's number in front, as the fuzz target reads them.
        code = {"png": 0, "tga": 1, "jpg": 2, "pcx": 3, "bmp": 4}[ext]
        open(os.path.join(corpus, "%02d_%d.bin" % (len(os.listdir(corpus)), code)), "wb").write(bytes([code]) + data)

    W, H = 7, 5
    px = pattern(W, H)
    pxa = pattern(W, H, alpha=True)

    # ---- TGA
    ok("tga_rgb24", "tga", tga(W, H, px, 2, 24), W, H, tga_expected(W, H, px, 24))
    ok("tga_rgba32", "tga", tga(W, H, pxa, 2, 32), W, H, pxa)
    ok("tga_grey8", "tga", tga(W, H, px, 3, 8), W, H, tga_expected(W, H, px, 8))
    rle_px = [(255, 0, 0, 255) if (x + y * W) % 11 < 6 else px[y * W + x] for y in range(H) for x in range(W)]
    ok("tga_rle24", "tga", tga(W, H, rle_px, 10, 24, rle=True), W, H, tga_expected(W, H, rle_px, 24))
    ok("tga_rle32", "tga", tga(W, H, pxa, 10, 32, rle=True), W, H, pxa)
    ok("tga_ident5", "tga", tga(W, H, px, 2, 24, ident=b"hello"), W, H, tga_expected(W, H, px, 24))
    # The top-down bit only warns: the image loads as if it were bottom-up.
    flipped = [px[(H - 1 - y) * W + x] for y in range(H) for x in range(W)]
    ok("tga_topdown", "tga", tga(W, H, px, 2, 24, topdown=True), W, H, tga_expected(W, H, flipped, 24))
    good = tga(W, H, px, 2, 24)
    bad("tga_short", "tga", good[:17], "drop", "LoadTGA: header too short ({name})")
    bad("tga_colormap", "tga", tga(W, H, px, 2, 24, cmap=1), "drop", "LoadTGA: colormaps not supported")
    bad("tga_type1", "tga", tga(W, H, px, 1, 24), "drop",
        "LoadTGA: Only type 2 (RGB), 3 (gray), and 10 (RGB) TGA images supported")
    bad("tga_bits16", "tga", tga(W, H, px, 2, 24)[:16] + bytes([16, 0]) + good[18:], "drop",
        "LoadTGA: Only 32 or 24 bit images supported (no colormaps)")
    bad("tga_grey16", "tga", tga(W, H, px, 3, 8)[:16] + bytes([16, 0]) + bytes(W * H * 2), "drop",
        "LoadTGA: illegal pixel_size '16' in file '{name}'")
    bad("tga_zero", "tga", tga(0, H, px, 2, 24), "drop", "LoadTGA: {name} has an invalid image size")
    bad("tga_huge", "tga", tga(0, 0, [], 2, 24)[:12] + struct.pack("<HH", 65535, 65535) + bytes([24, 0]), "drop", "LoadTGA: {name} has an invalid image size")
    bad("tga_truncated", "tga", good[:-1], "drop", "LoadTGA: file truncated ({name})")
    bad("tga_ident_long", "tga", bytes([200]) + good[1:18], "drop", "LoadTGA: header too short ({name})")
    rle = tga(W, H, pxa, 10, 32, rle=True)
    bad("tga_rle_cut", "tga", rle[:-2], "drop", "LoadTGA: file truncated ({name})")
    bad("tga_rle_header", "tga", rle[:18] + bytes([0x81]), "drop", "LoadTGA: file truncated ({name})")

    # ---- PNG
    def grey_of(depth):
        m = (1 << depth) - 1
        return lambda x, y: [((x * 3 + y * 5) * 7) & m]

    def grey_expected(depth):
        m = (1 << depth) - 1
        out = []
        for y in range(H):
            for x in range(W):
                v = ((x * 3 + y * 5) * 7) & m
                if depth < 8:
                    v = v * (255 // m)
                elif depth == 16:
                    v >>= 8
                out.append((v, v, v, 255))
        return out

    for d in (1, 2, 4, 8, 16):
        ok("png_grey%d" % d, "png", png(W, H, 0, d, grey_of(d)), W, H, grey_expected(d))
    ok("png_rgb8", "png", png(W, H, 2, 8, lambda x, y: list(px[y * W + x][:3])), W, H, tga_expected(W, H, px, 24))
    # 16-bit samples keep their high bytes.
    ok("png_rgb16", "png", png(W, H, 2, 16, lambda x, y: [c * 256 + 3 for c in px[y * W + x][:3]]), W, H,
       tga_expected(W, H, px, 24))
    ok("png_rgba8", "png", png(W, H, 6, 8, lambda x, y: list(pxa[y * W + x])), W, H, pxa)
    ok("png_rgba16", "png", png(W, H, 6, 16, lambda x, y: [c * 256 + 77 for c in pxa[y * W + x]]), W, H, pxa)
    ok("png_greyalpha8", "png", png(W, H, 4, 8, lambda x, y: [pxa[y * W + x][0], pxa[y * W + x][3]]), W, H,
       [(p[0], p[0], p[0], p[3]) for p in pxa])
    ok("png_greyalpha16", "png", png(W, H, 4, 16, lambda x, y: [pxa[y * W + x][0] * 256, pxa[y * W + x][3] * 256]),
       W, H, [(p[0], p[0], p[0], p[3]) for p in pxa])
    colours = [((i * 40) & 255, (i * 90) & 255, (255 - i * 16) & 255) for i in range(256)]
    for d in (1, 2, 4, 8):
        m = (1 << d) - 1
        idx = lambda x, y, m=m: [(x * 5 + y * 3) & m]
        n = m + 1
        pal = b"".join(bytes(c) for c in colours[:n])
        exp = [colours[(x * 5 + y * 3) & m] + (255,) for y in range(H) for x in range(W)]
        ok("png_palette%d" % d, "png", png(W, H, 3, d, idx, palette=pal), W, H, exp)
    # tRNS: three palette alphas, the rest opaque.
    idx8 = lambda x, y: [(x + y * W) % 6]
    pal6 = b"".join(bytes(c) for c in colours[:6])
    exp = [colours[(x + y * W) % 6] + ((10, 20, 30)[(x + y * W) % 6] if (x + y * W) % 6 < 3 else 255,)
           for y in range(H) for x in range(W)]
    ok("png_palette_trns", "png", png(W, H, 3, 8, idx8, palette=pal6, trns=bytes([10, 20, 30])), W, H, exp)
    g8 = grey_of(8)
    key = g8(1, 1)[0]
    exp = [(v, v, v, 0 if v == key else 255) for (v, _, _, _) in grey_expected(8)]
    ok("png_grey_trns", "png", png(W, H, 0, 8, g8, trns=struct.pack(">H", key)), W, H, exp)
    kr, kg, kb = px[8][:3]
    exp = [(p[0], p[1], p[2], 0 if p[:3] == (kr, kg, kb) else 255) for p in px]
    ok("png_rgb_trns", "png", png(W, H, 2, 8, lambda x, y: list(px[y * W + x][:3]), trns=struct.pack(">HHH", kr, kg, kb)),
       W, H, exp)
    for (w, h) in ((1, 1), (3, 5), (9, 9)):
        p2 = pattern(w, h, alpha=True, seed=w)
        ok("png_adam7_%dx%d" % (w, h), "png", png(w, h, 6, 8, lambda x, y, p2=p2, w=w: list(p2[y * w + x]), interlace=1),
           w, h, p2)
    m2 = lambda x, y: [(x + 2 * y) & 3]
    ok("png_adam7_palette2", "png", png(9, 9, 3, 2, m2, interlace=1, palette=pal6[:12]), 9, 9,
       [colours[(x + 2 * y) & 3] + (255,) for y in range(9) for x in range(9)])
    ok("png_split_idat", "png", png(W, H, 6, 8, lambda x, y: list(pxa[y * W + x]), split=3), W, H, pxa)
    long_pal = b"".join(bytes(c) for c in colours) + b"\x01\x02\x03"
    ok("png_palette_long", "png", png(W, H, 3, 8, idx8, palette=long_pal), W, H,
       [colours[(x + y * W) % 6] + (255,) for y in range(H) for x in range(W)])
    rgba_args = dict(w=W, h=H, ctype=6, depth=8, samples_of=lambda x, y: list(pxa[y * W + x]))
    goodpng = png(**rgba_args)
    bad("png_signature", "png", b"\x89PNX" + goodpng[4:], "fail", "-")
    bad("png_ihdr_len", "png", png(**rgba_args, ihdr_len=12), "fail", "-")
    bad("png_first_chunk", "png", goodpng[:8] + chunk(b"tEXt", b"a" * 13) + goodpng[8:], "fail", "-")
    bad("png_width0", "png", png(0, H, 6, 8, lambda x, y: []), "fail", "2:{name}: invalid image size\\n")
    def png_head(w, h, ctype, depth):
        return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, ctype, 0, 0, 0))

    bad("png_too_big", "png", png_head(65536, 65536, 6, 8) + chunk(b"IDAT", zlib.compress(b"\x00" * 64)) + chunk(b"IEND", b""),
        "fail", "2:{name}: invalid image size\\n")
    bad("png_compression", "png", png(**rgba_args, compression=1), "fail", "-")
    bad("png_interlace2", "png", goodpng[:28] + bytes([2]) + goodpng[29:], "fail", "-")
    bad("png_filter5", "png", png(**rgba_args, bad_filter=True), "fail", "-")
    bad("png_one_byte_long", "png", png(**rgba_args, extra_idat=b"\x00"), "fail", "-")
    bad("png_no_tail", "png", png(**rgba_args, tail=False), "fail", "-")
    bad("png_plte_empty", "png", png(W, H, 3, 8, idx8, palette=b""), "fail", "-")
    bad("png_plte_4", "png", png(W, H, 3, 8, idx8, palette=b"\x01\x02\x03\x04"), "fail", "-")
    bad("png_trns_len", "png", png(W, H, 2, 8, lambda x, y: list(px[y * W + x][:3]), trns=b"\x00\x01"), "fail", "-")
    bad("png_trns_rgba", "png", png(**rgba_args, trns=b"\x00\x01"), "fail", "-")
    tiny = goodpng[:33] + chunk(b"IDAT", b"\x78\x9c\x03") + chunk(b"IEND", b"")
    bad("png_idat_tiny", "png", tiny, "fail", "-")
    huge_len = goodpng[:33] + struct.pack(">I", 0xFFFFFFF0) + b"IDAT" + b"\x00" * 16
    bad("png_chunk_huge", "png", huge_len, "fail", "-")
    # A few bytes of deflate claiming a large image: refused before inflating.
    bad("png_bomb", "png", png_head(4096, 4096, 0, 8) + chunk(b"IDAT", zlib.compress(b"\x00" * 64)) + chunk(b"IEND", b""), "fail", "-")
    bad("png_empty", "png", b"", "fail", "-")

    # ---- BMP
    ok("bmp_24_unpadded", "bmp", bmp(3, 2, pattern(3, 2), 24, padded=False), 3, 2, bmp_expected(3, 2, pattern(3, 2), 24))
    ok("bmp_24", "bmp", bmp(W, H, px, 24), W, H, bmp_expected(W, H, px, 24))
    ok("bmp_24_topdown", "bmp", bmp(W, H, px, 24, negative=True), W, H, bmp_expected(W, H, flipped, 24))
    ok("bmp_32", "bmp", bmp(W, H, pxa, 32), W, H, pxa)
    ok("bmp_16", "bmp", bmp(W, H, px, 16), W, H, bmp_expected(W, H, px, 16))
    bidx = [(x + y) % 5 for y in range(H) for x in range(W)]
    ok("bmp_8", "bmp", bmp(W, H, px, 8, palette=colours[:5], indexes=bidx), W, H,
       bmp_expected(W, H, px, 8, colours[:5], bidx))
    goodbmp = bmp(W, H, px, 24)
    bad("bmp_short", "bmp", goodbmp[:53], "drop", "LoadBMP: header too short ({name})")
    bad("bmp_8_short", "bmp", bmp(W, H, px, 8, palette=colours[:5], indexes=bidx)[:1000], "drop",
        "LoadBMP: header too short ({name})")
    bad("bmp_signature", "bmp", bmp(W, H, px, 24, sig=b"BA"), "drop",
        "LoadBMP: only Windows-style BMP files supported ({name})")
    bad("bmp_size_field", "bmp", bmp(W, H, px, 24, size_field=999), "drop",
        "LoadBMP: header size does not match file size (999 vs. %d) ({name})" % len(goodbmp))
    bad("bmp_offset", "bmp", bmp(W, H, px, 24, offset_field=1 << 20), "drop",
        "LoadBMP: invalid offset value in header ({name})")
    bad("bmp_compressed", "bmp", bmp(W, H, px, 24, compression=1), "drop",
        "LoadBMP: only uncompressed BMP files supported ({name})")
    four = bytearray(goodbmp)
    struct.pack_into("<H", four, 28, 4)
    bad("bmp_4bit", "bmp", bytes(four), "drop", "LoadBMP: monochrome and 4-bit BMP files not supported ({name})")
    odd = bytearray(goodbmp)
    struct.pack_into("<H", odd, 28, 12)
    bad("bmp_12bit", "bmp", bytes(odd), "drop", "LoadBMP: illegal pixel_size '12' in file '{name}'")
    bad("bmp_int_min", "bmp", bmp(W, H, px, 24, height_field=-2147483648), "drop", "LoadBMP: {name} has an invalid image size")
    bad("bmp_huge", "bmp", bmp(W, H, px, 24, height_field=0x7FFFFFFF), "drop", "LoadBMP: {name} has an invalid image size")
    cut = bytearray(bmp(W, H, px, 24, padded=False)[:-3])
    struct.pack_into("<I", cut, 2, len(cut))
    bad("bmp_truncated", "bmp", bytes(cut), "drop", "LoadBMP: file truncated ({name})")

    # ---- PCX
    pidx = [(x * 3 + y) % 7 for y in range(H) for x in range(W)]
    pexp = [colours[i] + (255,) for i in pidx]
    ok("pcx_small", "pcx", pcx(W, H, pidx, colours), W, H, pexp)
    widx = [200 + (x // 100) for x in range(1023)]
    ok("pcx_1023", "pcx", pcx(1023, 1, widx, colours), 1023, 1, [colours[i] + (255,) for i in widx])
    goodpcx = pcx(W, H, pidx, colours)
    bad("pcx_short", "pcx", goodpcx[:127], "fail", "0:PCX truncated: {name}\\n")
    bad("pcx_1024", "pcx", pcx(1024, 1, [1] * 1024, colours), "fail", "0:Bad or unsupported pcx file {name} (1024x1@8)\\n")
    bad("pcx_negative", "pcx", pcx(W, H, pidx, colours, xmax=-5), "fail", "0:Bad or unsupported pcx file {name} (-4x5@8)\\n")
    bad("pcx_no_marker", "pcx", pcx(W, H, pidx, colours, marker=11), "fail", "0:PCX missing palette: {name}\\n")
    bad("pcx_rle_cut", "pcx", pcx(W, H, pidx, colours, truncate_rle=True), "fail", "0:PCX file truncated: {name}\\n")
    bad("pcx_version", "pcx", pcx(W, H, pidx, colours, version=3), "fail", "0:Bad or unsupported pcx file {name} (7x5@8)\\n")

    # ---- JPEG (cjpeg encodes, djpeg gives the reference pixels)
    jw, jh = 64, 48
    grad = [(x * 4, y * 5, (x + y) * 2, 255) for y in range(jh) for x in range(jw)]
    ref = jpeg(os.path.join(out, "jpeg_rgb.ppm"), os.path.join(out, "jpeg_rgb.jpg"), jw, jh, grad)
    data = open(os.path.join(out, "jpeg_rgb.jpg"), "rb").read()
    os.remove(os.path.join(out, "jpeg_rgb.jpg"))
    ok("jpeg_rgb", "jpg", data, jw, jh, ref, 2)
    refg = jpeg(os.path.join(out, "jpeg_grey.ppm"), os.path.join(out, "jpeg_grey.jpg"), jw, jh, grad, grey=True)
    gdata = open(os.path.join(out, "jpeg_grey.jpg"), "rb").read()
    os.remove(os.path.join(out, "jpeg_grey.jpg"))
    ok("jpeg_grey", "jpg", gdata, jw, jh, refg, 2)
    bad("jpeg_not", "jpg", b"\x00\x01" + data[2:], "fail",
        "0:Error: Not a JPEG file: starts with 0x00 0x01|0:, loading file {name}\\n")
    # Dimensions in the frame header patched to 65500 x 65500.
    sof = data.find(b"\xff\xc0")
    big = bytearray(data)
    struct.pack_into(">HH", big, sof + 5, 65500, 65500)
    bad("jpeg_huge", "jpg", bytes(big), "drop",
        "LoadJPG: {name} has an invalid image format: 65500x65500*4=%d, components: 3"
        % (((65500 * 65500 * 4 + 2 ** 31) % 2 ** 32) - 2 ** 31))
    # The same in a progressive file, whose decoder would buffer the whole image.
    jpeg(os.path.join(out, "jpeg_prog.ppm"), os.path.join(out, "jpeg_prog.jpg"), jw, jh, grad, progressive=True)
    pdata = bytearray(open(os.path.join(out, "jpeg_prog.jpg"), "rb").read())
    os.remove(os.path.join(out, "jpeg_prog.jpg"))
    struct.pack_into(">HH", pdata, pdata.find(b"\xff\xc2") + 5, 65500, 65500)
    bad("jpeg_huge_progressive", "jpg", bytes(pdata), "drop",
        "LoadJPG: {name} has an invalid image format: 65500x65500*4=%d, components: 3"
        % (((65500 * 65500 * 4 + 2 ** 31) % 2 ** 32) - 2 ** 31))
    for f in os.listdir(out):
        if f.endswith(".ppm"):
            os.remove(os.path.join(out, f))

    if large:
        # Benchmark images: one gradient in every format (512 x 512).
        bw = bh = 512
        big_px = [((x * 3) & 255, (y * 5) & 255, ((x ^ y) * 7) & 255, 255) for y in range(bh) for x in range(bw)]
        open(os.path.join(out, "bench.tga"), "wb").write(tga(bw, bh, big_px, 2, 24))
        open(os.path.join(out, "bench.png"), "wb").write(png(bw, bh, 2, 8, lambda x, y: list(big_px[y * bw + x][:3])))
        open(os.path.join(out, "bench.bmp"), "wb").write(bmp(bw, bh, big_px, 24))
        open(os.path.join(out, "bench.pcx"), "wb").write(pcx(bw, bh, [(x ^ y) & 255 for y in range(bh) for x in range(bw)], colours))
        jpeg(os.path.join(out, "bench.ppm"), os.path.join(out, "bench.jpg"), bw, bh, big_px)
        os.remove(os.path.join(out, "bench.ppm"))

    with open(os.path.join(out, "cases.txt"), "w") as f:
        for c in cases:
            f.write("\t".join(c) + "\n")


if __name__ == "__main__":
    main()
