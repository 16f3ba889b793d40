#!/usr/bin/env python3
"""Writes pk3 packs (zip archives) for tests: stored and deflated members,
folder entries, archive comments, a stub in front, and mutators that break
an archive in the ways a hostile server might.

Command line:
  mkpack.py OUT.pk3 [options] [NAME=PATH ...]
    NAME=PATH          add the file PATH as member NAME
    --text NAME=TEXT   add a member holding TEXT (\\n in TEXT is a line break)
    --tree DIR         add every file below DIR, named relative to DIR
    --folder NAME      add a folder entry ("NAME/")
    --store            store members (default: deflate)
    --comment N        an archive comment of N bytes
    --stub N           N bytes of junk in front of the archive
    --mutate KIND      break the archive (see MUTATORS); repeatable
    --json FILE        members and options from a JSON file ("-" for stdin):
                       {"members": [{"name": "a.txt", "text": "abc" | "hex": "00ff" |
                        "size": N (a fixed byte pattern), "method": 0|8|N,
                        "opts": {per-member faults, see Member}}],
                        "comment": "text" | N, "stub": N, "mutate": ["kind", ...]}

As a library:  write_pack(path, [Member(...), ...], comment=b"", stub=b"")
or pack_bytes(...) for the bytes alone.
"""
import struct
import sys
import zlib

DOS_TIME = (0 << 11) | (0 << 5) | 0          # 00:00:00
DOS_DATE = ((2019 - 1980) << 9) | (1 << 5) | 1   # 2019-01-01: fixed so output is reproducible


class Member:
    """One archive member. data is bytes; method 0 stores, 8 deflates, any other
    number is written as that method with the bytes stored as they are."""

    def __init__(self, name, data=b"", method=8, **opts):
        self.name = name if isinstance(name, bytes) else name.encode("utf-8")
        self.data = data if isinstance(data, bytes) else data.encode("utf-8")
        self.method = method
        # Per-member faults, all off by default:
        #   local_method=N   local header names another method
        #   descriptor=True  bit 3: zero local crc/sizes, data descriptor after the data
        #   bad_crc=True     central and local crc do not match the data
        #   corrupt=True     damage the deflate stream (or the stored bytes)
        #   truncate=N       keep only N bytes of the compressed data
        #   csize=N          write N as the central compressed size
        #   usize=N          write N as the central and local uncompressed size
        #   local_name=b""   another name in the local header
        #   extra=b""        central and local extra field
        for k in ("local_name", "extra"):
            if isinstance(opts.get(k), str):
                opts[k] = opts[k].encode("utf-8")
        self.opts = opts


def _compress(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def pack_bytes(members, comment=b"", stub=b""):
    if isinstance(comment, str):
        comment = comment.encode("utf-8")
    out = bytearray(stub)
    base = len(stub)
    central = bytearray()
    for m in members:
        o = m.opts
        crc = zlib.crc32(m.data) & 0xFFFFFFFF
        if o.get("bad_crc"):
            crc ^= 0x5A5A5A5A
        payload = _compress(m.data) if m.method == 8 else bytes(m.data)
        if o.get("corrupt") and payload:
            p = bytearray(payload)
            if m.method == 8:
                p[0] = 0xFF           # reserved block type 3: inflate refuses it
            else:
                p[len(p) // 2] ^= 0xFF
            payload = bytes(p)
        if "truncate" in o:
            payload = payload[:o["truncate"]]
        csize = o.get("csize", len(payload))
        usize = o.get("usize", len(m.data))
        flag = 0x0008 if o.get("descriptor") else 0
        extra = o.get("extra", b"")
        lname = o.get("local_name", m.name)
        lmethod = o.get("local_method", m.method)
        offset = len(out) - base
        if o.get("descriptor"):
            lcrc, lcs, lus = 0, 0, 0
        else:
            lcrc, lcs, lus = crc, csize, usize
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flag, lmethod, DOS_TIME, DOS_DATE,
                           lcrc, lcs & 0xFFFFFFFF, lus & 0xFFFFFFFF, len(lname), len(extra))
        out += lname + extra + payload
        if o.get("descriptor"):
            out += struct.pack("<IIII", 0x08074B50, crc, len(payload), len(m.data))
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, flag, m.method,
                               DOS_TIME, DOS_DATE, crc, csize & 0xFFFFFFFF, usize & 0xFFFFFFFF,
                               len(m.name), len(extra), 0, 0, 0, 0, offset)
        central += m.name + extra
    cd_offset = len(out) - base
    out += central
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(members), len(members),
                       len(central), cd_offset, min(len(comment), 0xFFFF))
    out += comment
    return bytes(out)


# Whole-archive mutators: each takes the bytes of a sound archive and returns
# broken bytes. Offsets are found from the end record, so they work with stubs
# and comments as long as the comment holds no end signature.
def _eocd(b):
    i = b.rfind(b"PK\x05\x06")
    if i < 0:
        raise ValueError("no end record")
    return i


def _set_eocd(b, fmt, off, value):
    b = bytearray(b)
    struct.pack_into(fmt, b, _eocd(b) + off, value)
    return bytes(b)


def _cd_start(b):
    e = _eocd(b)
    size, ofs = struct.unpack_from("<II", b, e + 12)
    return e - size


def _patch_first_central(b, off, fmt, value):
    b = bytearray(b)
    struct.pack_into(fmt, b, _cd_start(b) + off, value)
    return bytes(b)


MUTATORS = {
    # central directory
    "cd-offset-past-end": lambda b: _set_eocd(b, "<I", 16, 0x7FFFFFF0),
    "cd-size-huge": lambda b: _set_eocd(b, "<I", 12, 0xFFFFFFF0),
    "cd-signature": lambda b: _patch_first_central(b, 0, "<I", 0x12345678),
    "entries-mismatch": lambda b: _set_eocd(b, "<H", 8, struct.unpack_from("<H", b, _eocd(b) + 10)[0] + 1),
    "entries-huge": lambda b: _set_eocd(_set_eocd(b, "<H", 8, 0xFFFF), "<H", 10, 0xFFFF),
    "disk-number": lambda b: _set_eocd(b, "<H", 4, 1),
    "comment-len-past-end": lambda b: _set_eocd(b, "<H", 20, 0xFFFF),
    "truncate-cd": lambda b: b[:_cd_start(b) + 20],
    "truncate-half": lambda b: b[:len(b) // 2],
    # first member's central header
    "name-len-huge": lambda b: _patch_first_central(b, 28, "<H", 0xFFFF),
    "local-offset-past-end": lambda b: _patch_first_central(b, 42, "<I", 0x7FFFFFF0),
    "local-offset-wrap": lambda b: _patch_first_central(b, 42, "<I", 0xFFFFFFF0),
    "usize-huge": lambda b: _patch_first_central(b, 24, "<I", 0xFFFFFFF0),
    "csize-huge": lambda b: _patch_first_central(b, 20, "<I", 0x7FFFFFF0),
    "no-eocd": lambda b: b.replace(b"PK\x05\x06", b"PK\x00\x00"),
}


def pattern(size, seed=1):
    """size bytes of a reproducible pattern that deflates only partly."""
    out = bytearray(size)
    x = seed
    for i in range(size):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out[i] = (x >> 16) & 0x3F if (i // 64) % 2 else 0x41 + (i % 7)
    return bytes(out)


def write_pack(path, members, comment=b"", stub=b"", mutate=()):
    data = pack_bytes(members, comment, stub)
    for kind in mutate:
        data = MUTATORS[kind](data)
    with open(path, "wb") as f:
        f.write(data)
    return data


def main(argv):
    import os
    if len(argv) < 2 or argv[1] in ("-h", "--help"):
        print(__doc__)
        return 0 if len(argv) >= 2 else 2
    out = argv[1]
    method = 8
    members, mutate = [], []
    comment, stub = b"", b""
    args = argv[2:]
    pending = []
    while args:
        a = args.pop(0)
        if a == "--store":
            method = 0
        elif a == "--text":
            name, _, text = args.pop(0).partition("=")
            pending.append((name, text.replace("\\n", "\n").encode("utf-8")))
        elif a == "--tree":
            root = args.pop(0)
            for d, _, files in sorted(os.walk(root)):
                for f in sorted(files):
                    p = os.path.join(d, f)
                    with open(p, "rb") as fh:
                        pending.append((os.path.relpath(p, root).replace(os.sep, "/"), fh.read()))
        elif a == "--folder":
            pending.append((args.pop(0).rstrip("/") + "/", None))
        elif a == "--comment":
            comment = b"c" * int(args.pop(0))
        elif a == "--stub":
            stub = b"\x90" * int(args.pop(0))
        elif a == "--mutate":
            mutate.append(args.pop(0))
        elif a == "--json":
            import json
            src = args.pop(0)
            layout = json.load(sys.stdin if src == "-" else open(src))
            for m in layout.get("members", []):
                if "hex" in m:
                    data = bytes.fromhex(m["hex"])
                elif "size" in m:
                    data = pattern(m["size"])
                else:
                    data = m.get("text", "").encode("utf-8")
                members.append(Member(m["name"], data, m.get("method", method), **m.get("opts", {})))
            c = layout.get("comment", "")
            comment = b"c" * c if isinstance(c, int) else c.encode("utf-8")
            stub = b"\x90" * layout.get("stub", 0)
            mutate += layout.get("mutate", [])
        elif "=" in a:
            name, _, p = a.partition("=")
            with open(p, "rb") as fh:
                pending.append((name, fh.read()))
        else:
            print("mkpack: unknown argument %s" % a, file=sys.stderr)
            return 2
    for name, data in pending:
        members.append(Member(name, b"", 0) if data is None else Member(name, data, method))
    write_pack(out, members, comment, stub, mutate)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
