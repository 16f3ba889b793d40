#!/usr/bin/env python3
"""Writes RIFF WAV files for the sound tests, sound or deliberately broken.

    mkwav.py OUT.wav [options]          one file
    mkwav.py --batch ROOT LIST.json     many files: a JSON list of {"path": ..., option: value}

Options (JSON keys without the dashes, '-' as '_'):
    --rate N  --bits N  --channels N  --format-tag N
    --samples gen     ramp:START:STEP:COUNT | const:VALUE:COUNT | sine:HZ:AMPLITUDE:COUNT |
                      values:V1,V2,...    (one value per sample, channels interleaved)
    --fmt-length N    length of the "fmt " chunk (16, 18, 40; below 16 writes that many bytes)
    --extra TAG:LEN   an extra chunk between "fmt " and "data" (repeatable; odd lengths padded)
    --no-fmt / --no-data
    --data-length N   declared length of "data" (may exceed what is written)
    --negative-chunk  an extra chunk before "data" whose length is 0x80000000
    --truncate N      cut the finished file to N bytes
    --via-wave        write with Python's wave module instead (the independent writer)

Values are written as signed 16-bit or unsigned 8-bit samples (8-bit values are
given as 0..255).
"""
import argparse
import array
import json
import math
import os
import struct
import sys
import wave


def samples_from(gen, bits, rate):
    kind, _, rest = gen.partition(":")
    parts = rest.split(":") if rest else []
    if kind == "ramp":
        start, step, count = int(parts[0]), int(parts[1]), int(parts[2])
        values = [start + step * i for i in range(count)]
    elif kind == "const":
        values = [int(parts[0])] * int(parts[1])
    elif kind == "sine":
        hz, amp, count = float(parts[0]), float(parts[1]), int(parts[2])
        values = [int(round(amp * math.sin(2 * math.pi * hz * i / rate))) for i in range(count)]
    elif kind == "values":
        values = [int(v) for v in rest.split(",") if v != ""]
    else:
        raise SystemExit("unknown sample generator: " + gen)
    if bits == 8:
        return bytes(v & 0xFF for v in values)
    out = array.array("h", (max(-32768, min(32767, v)) for v in values))
    if sys.byteorder != "little":
        out.byteswap()
    return out.tobytes()


def build(opt):
    rate = int(opt.get("rate", 22050))
    bits = int(opt.get("bits", 16))
    channels = int(opt.get("channels", 1))
    tag = int(opt.get("format_tag", 1))
    data = samples_from(opt.get("samples", "ramp:0:1:100"), bits, rate)
    if opt.get("via_wave"):
        return None, data, (channels, bits // 8, rate)
    block = channels * max(bits // 8, 1)
    fmt = struct.pack("<HHIIHH", tag, channels, rate & 0xFFFFFFFF, (rate * block) & 0xFFFFFFFF, block & 0xFFFF, bits)
    fmt_length = int(opt.get("fmt_length", 16))
    if fmt_length >= 16:
        fmt_body = fmt + b"\0" * (fmt_length - 16)
    else:
        fmt_body = fmt[:fmt_length]
    body = b""
    if not opt.get("no_fmt"):
        body += b"fmt " + struct.pack("<i", fmt_length) + fmt_body
        if fmt_length % 2:
            body += b"\0"
    for extra in opt.get("extra", []) or []:
        name, _, length = extra.partition(":")
        name = (name + "    ")[:4].encode("latin-1")
        length = int(length)
        body += name + struct.pack("<i", length) + b"x" * length + (b"\0" if length % 2 else b"")
    if opt.get("negative_chunk"):
        body += b"JUNK" + struct.pack("<I", 0x80000000)
    if not opt.get("no_data"):
        declared = int(opt.get("data_length", len(data)))
        body += b"data" + struct.pack("<I", declared & 0xFFFFFFFF) + data
        if len(data) % 2:
            body += b"\0"
    out = b"RIFF" + struct.pack("<I", 4 + len(body)) + b"WAVE" + body
    if "truncate" in opt:
        out = out[: int(opt["truncate"])]
    return out, data, None


def write(path, opt):
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    out, data, wave_params = build(opt)
    if wave_params:
        channels, width, rate = wave_params
        with wave.open(path, "wb") as w:
            w.setnchannels(channels)
            w.setsampwidth(width)
            w.setframerate(rate)
            w.writeframes(data)
        return
    with open(path, "wb") as f:
        f.write(out)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("out", nargs="?")
    p.add_argument("--batch", nargs=2, metavar=("ROOT", "LIST"))
    p.add_argument("--rate", type=int)
    p.add_argument("--bits", type=int)
    p.add_argument("--channels", type=int)
    p.add_argument("--format-tag", type=int)
    p.add_argument("--samples")
    p.add_argument("--fmt-length", type=int)
    p.add_argument("--extra", action="append")
    p.add_argument("--no-fmt", action="store_true")
    p.add_argument("--no-data", action="store_true")
    p.add_argument("--data-length", type=int)
    p.add_argument("--negative-chunk", action="store_true")
    p.add_argument("--truncate", type=int)
    p.add_argument("--via-wave", action="store_true")
    a = p.parse_args()
    if a.batch:
        root, listing = a.batch
        with open(listing) if listing != "-" else sys.stdin as f:
            entries = json.load(f)
        for e in entries:
            write(os.path.join(root, e["path"]), e)
        return
    if not a.out:
        p.error("an output file or --batch is needed")
    opt = {k: v for k, v in vars(a).items() if v not in (None, False) and k not in ("out", "batch")}
    write(a.out, opt)


if __name__ == "__main__":
    main()
