#!/usr/bin/env python3
"""RoQ cinematics for the client's tests: a small video whose pixels are known, with
mono and stereo audio, a packet and a hang chunk, and damaged variants.

    mkroq.py OUTDIR

writes OUTDIR/video/<name>.roq for every entry of VARIANTS, and for the good video
OUTDIR/t.frames (every decoded frame as raw RGBA, 64x64, one after the other) and
OUTDIR/t.audio (per audio chunk: "mono N" or "stereo N" lines with the sample count
the player must hand on). The expected frames come from this file's own model of
the decoder, not from the engine.
"""
import os
import struct
import sys

W, H = 64, 64


def chunk(ident, payload, arg=0):
    n = len(payload)
    return struct.pack('<HHBBH', ident, n & 0xFFFF, (n >> 16) & 0xFF, 0, arg) + payload


def chunk_sized(ident, size, payload, arg=0):
    return struct.pack('<HHBBH', ident, size & 0xFFFF, (size >> 16) & 0xFF, 0, arg) + payload


def header(fps=30):
    return struct.pack('<HIH', 0x1084, 0xFFFFFFFF, fps)


def quad_info(w, h):
    return chunk(0x1001, struct.pack('<HHHH', w, h, 8, 4))


# Solid colours: each 2x2 cell has one Y for all four pixels, so a cell is one colour.
CELLS = [(40, 128, 128), (200, 128, 128), (120, 60, 200), (90, 220, 40),
         (16, 128, 128), (235, 100, 150)]


def codebook():
    data = b''
    for y, u, v in CELLS:
        data += bytes([y, y, y, y, u, v])
    # 4x4 entries: entry i uses cells i, i+1, i+2, i+3 (mod the count)
    n4 = 4
    for i in range(n4):
        data += bytes([(i + k) % len(CELLS) for k in range(4)])
    return chunk(0x1002, data, (len(CELLS) << 8) | n4)


def yuv_rgba(y, u, v):
    def t(i):
        x = 2 * i - 255
        return int(x * 57.204 + 32), int(x * 45.364 + 32), int(x * -11.51248), int(x * -23.35248 + 32)
    yy = y * 64 + y // 4
    ub, _, ug, _ = t(u)
    _, vr, _, vg = t(v)

    def c(s):
        s >>= 6
        return 0 if s < 0 else 255 if s > 255 else s
    return (c(yy + vr), c(yy + ug + vg), c(yy + ub), 255)


class Model:
    """The frames the decoder must show, from the codes this writer emits."""

    def __init__(self):
        self.buf = [[[(0, 0, 0, 0)] * W for _ in range(H)] for _ in range(2)]
        self.count = 0
        self.cell_rgba = [yuv_rgba(*c) for c in CELLS]
        self.frames = []

    def cell_pixels(self, i):
        return [self.cell_rgba[i]] * 4

    def entry4(self, e):
        px = [[None] * 4 for _ in range(4)]
        for k in range(4):
            cell = self.cell_rgba[(e + k) % len(CELLS)]
            ox, oy = (k & 1) * 2, (k >> 1) * 2
            for dy in range(2):
                for dx in range(2):
                    px[oy + dy][ox + dx] = cell
        return px

    def frame(self, ops):
        odd = self.count & 1
        dst, src = self.buf[odd], self.buf[1 - odd]
        for op in ops:
            kind, x, y, size = op[0], op[1], op[2], op[3]
            if kind == 'paint':
                px = self.entry4(op[4])
                for dy in range(size):
                    for dx in range(size):
                        dst[y + dy][x + dx] = px[dy * 4 // size][dx * 4 // size]
            elif kind == 'move':
                sx, sy = op[4], op[5]
                if sx < 0 or sy < 0 or sx + size > W or sy + size > H:
                    continue
                for dy in range(size):
                    for dx in range(size):
                        dst[y + dy][x + dx] = src[sy + dy][sx + dx]
            elif kind == 'cells':
                for k, cell in enumerate(op[4]):
                    cx, cy = x + (k & 1) * 2, y + (k >> 1) * 2
                    for dy in range(2):
                        for dx in range(2):
                            dst[cy + dy][cx + dx] = self.cell_rgba[cell]
        if self.count == 0:
            self.buf[1] = [row[:] for row in self.buf[0]]
        self.count += 1
        self.frames.append(b''.join(bytes(p) for row in dst for p in row))


def block_order():
    """8x8 blocks in the decoder's order: 16x16 regions in raster order, four each."""
    out = []
    for ry in range(0, H, 16):
        for rx in range(0, W, 16):
            for b in range(4):
                out.append((rx + (b & 1) * 8, ry + (b >> 1) * 8))
    return out


class VQ:
    def __init__(self):
        self.codes = []      # (code, [bytes after it])
        self.ops = []

    def add(self, code, extra=b''):
        self.codes.append((code, extra))

    def encode(self):
        # 8 codes per 16-bit word, top bits first; a word is written before the
        # bytes of the codes it holds.
        out = b''
        i = 0
        while i < len(self.codes):
            group = self.codes[i:i + 8]
            word = 0
            for k in range(8):
                code = group[k][0] if k < len(group) else 0
                word |= code << (2 * (7 - k))
            out += struct.pack('<H', word)
            for _, extra in group:
                out += extra
            i += 8
        return out


def motion_byte(dx_left, dy_up, mx=0, my=0):
    a, b = dx_left - mx + 8, dy_up - my + 8
    assert 0 <= a < 16 and 0 <= b < 16
    return (a << 4) | b


def frame1():
    v = VQ()
    for n, (x, y) in enumerate(block_order()):
        e = (x // 8 + y // 8) % 4
        v.add(2, bytes([e]))
        v.ops.append(('paint', x, y, 8, e))
    return v


def frame2():
    v = VQ()
    for n, (x, y) in enumerate(block_order()):
        if n == 0:
            # split: cells, a 4x4 entry, a move, unchanged
            v.add(3)
            v.add(3, bytes([0, 1, 2, 3]))
            v.ops.append(('cells', x, y, 4, [0, 1, 2, 3]))
            v.add(2, bytes([1]))
            v.ops.append(('paint', x + 4, y, 4, 1))
            m = motion_byte(-4, 4)      # source 4 right, 4 up... of (x, y + 4): (x + 4, y)
            v.add(1, bytes([m]))
            v.ops.append(('move', x, y + 4, 4, x + 4, y))
            v.add(0)
        elif n == 1:
            m = motion_byte(-8, 0)      # from the block to the right
            v.add(1, bytes([m]))
            v.ops.append(('move', x, y, 8, x + 8, y))
        elif n == 5:
            v.add(2, bytes([3]))
            v.ops.append(('paint', x, y, 8, 3))
        else:
            v.add(0)
    return v


def frame3():
    v = VQ()
    for n, (x, y) in enumerate(block_order()):
        if n == 0:
            # a source outside the frame: the block stays as it was
            v.add(1, bytes([motion_byte(7, 7)]))
            v.ops.append(('move', x, y, 8, x - 7, y - 7))
        elif n == 2:
            v.add(2, bytes([2]))
            v.ops.append(('paint', x, y, 8, 2))
        else:
            v.add(0)
    return v


def mono(n, start=0):
    return chunk(0x1020, bytes((i * 7) & 255 for i in range(n)), start)


def stereo(pairs):
    return chunk(0x1021, bytes((i * 5) & 255 for i in range(2 * pairs)), 0x1020)


def good_video(model):
    f1, f2, f3 = frame1(), frame2(), frame3()
    for f in (f1, f2, f3):
        model.frame(f.ops)
    # frame 4 repeats frame 2's codes against the buffers as they are then
    f4 = frame2()
    model.frame(f4.ops)
    inner = chunk(0x1011, f3.encode()) + mono(50)
    body = (quad_info(W, H) + codebook() + chunk(0x1011, f1.encode()) + stereo(735) +
            chunk(0x1011, f2.encode()) + mono(735) +
            chunk_sized(0x1030, len(inner), inner, 2) +
            chunk_sized(0x1013, 0, b'') +
            chunk(0x1011, f4.encode()) + mono(10))
    audio = ['stereo 735', 'mono 735', 'mono 50', 'mono 10']
    return header() + body, audio


def frames_only(count):
    """A 64x64 video of `count` frames with no audio, for timing."""
    data = header() + quad_info(W, H) + codebook()
    for i in range(count):
        data += chunk(0x1011, frame1().encode() if i == 0 else VQ().encode() + b'\0\0' * 8)
        data += mono(20)
    return data


def variants():
    m = Model()
    good, audio = good_video(m)
    f1 = chunk(0x1011, frame1().encode())
    v = {
        't': good,
        'long': frames_only(40),
        # damaged: each must be refused or ended without touching memory it does not own
        'badid': struct.pack('<HIH', 0x1085, 0xFFFFFFFF, 30) + quad_info(W, H),
        'bigquad': header() + quad_info(1024, 1024) + codebook() + f1,
        'zeroquad': header() + quad_info(0, 16) + f1,
        'firsthuge': header() + chunk_sized(0x1001, 0xFFFFFF, struct.pack('<HHHH', W, H, 8, 4)),
        'later70000': header() + quad_info(W, H) + codebook() + chunk_sized(0x1011, 70000, b'\0' * 64),
        'shortvq': header() + quad_info(W, H) + codebook() + chunk(0x1011, b'\xff\xff\x01'),
        'shortbook': header() + quad_info(W, H) + chunk(0x1002, b'\x10\x20', 0) + f1,
        'packetlies': header() + quad_info(W, H) + codebook() + chunk_sized(0x1030, 8, b'\0' * 8, 200),
        'truncated': good[:len(good) // 2],
        'wild': header() + quad_info(16, 16) + codebook() +
                chunk(0x1011, b'\x55\x55' + bytes([0xFF, 0x00, 0xF0, 0x0F]) * 8, 0x7F80),
        'noframes': header() + mono(20) + mono(20),
        # a first frame of "unchanged" codes only: it shows the buffers as a new video finds them
        'unchanged': header() + quad_info(W, H) + codebook() + chunk(0x1011, VQ().encode() + b'\0\0' * 8),
    }
    return v, m, audio


def main():
    out = sys.argv[1]
    os.makedirs(os.path.join(out, 'video'), exist_ok=True)
    v, model, audio = variants()
    for name, data in v.items():
        with open(os.path.join(out, 'video', name + '.roq'), 'wb') as f:
            f.write(data)
    with open(os.path.join(out, 't.frames'), 'wb') as f:
        f.write(b''.join(model.frames))
    with open(os.path.join(out, 't.audio'), 'w') as f:
        f.write('\n'.join(audio) + '\n')


if __name__ == '__main__':
    main()
