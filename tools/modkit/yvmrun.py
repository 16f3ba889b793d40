#!/usr/bin/env python3
"""A slow reference runner of bytecode images, for checking the translator on its own:
runs vmMain with the given arguments, answering system calls from a small table."""
import math
import struct
import sys

sys.path.insert(0, __import__("os").path.dirname(__file__))
from wasm2yvm import OPS, IMM4, IMM1  # noqa: E402


def f2i(f):
    return struct.unpack("<I", struct.pack("<f", f))[0]


def i2f(i):
    return struct.unpack("<f", struct.pack("<I", i & 0xFFFFFFFF))[0]


def s32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


class Image:
    def __init__(self, data):
        magic, count, code_off, code_len, data_off, data_len, lit_len, bss_len = struct.unpack_from("<8i", data)
        self.count = count
        code = data[code_off:code_off + code_len]
        self.ins = []
        pos = 0
        for _ in range(count):
            op = OPS[code[pos]]
            pos += 1
            v = 0
            if op in IMM4:
                v = struct.unpack_from("<I", code, pos)[0]
                pos += 4
            elif op in IMM1:
                v = code[pos]
                pos += 1
            self.ins.append((op, v))
        length = data_len + lit_len + bss_len
        size = 1
        while size < length + 0x8000:
            size <<= 1
        self.mem = bytearray(size + 1024)
        self.mem[:data_len + lit_len] = data[data_off:data_off + data_len + lit_len]
        self.mask = size - 1
        self.ps = size

    def ld(self, a, n):
        a &= self.mask
        return int.from_bytes(self.mem[a:a + n], "little")

    def st(self, a, n, v):
        a &= self.mask
        self.mem[a:a + n] = (v & ((1 << (8 * n)) - 1)).to_bytes(n, "little")

    def cstr(self, a):
        a &= self.mask
        end = self.mem.index(0, a)
        return self.mem[a:end].decode("latin-1")

    def call(self, syscall, *args):
        saved = self.ps
        ps = self.ps - 24
        self.st(ps, 4, 0xFFFFFFFF)
        self.st(ps + 4, 4, 0)
        for i, a in enumerate(args):
            self.st(ps + 8 + 4 * i, 4, a)
        stack = []
        pc = 0
        steps = 0
        while True:
            steps += 1
            op, v = self.ins[pc]
            pc += 1
            if op == "ENTER":
                ps -= v
            elif op == "LEAVE":
                ps += v
                ret = self.ld(ps, 4)
                if ret == 0xFFFFFFFF:
                    self.steps = steps
                    self.ps = saved
                    return s32(stack.pop())
                pc = ret
            elif op == "CALL":
                t = s32(stack.pop())
                self.st(ps, 4, pc)
                if t < 0:
                    args = [self.ld(ps + 8 + 4 * i, 4) for i in range(15)]
                    self.ps = ps - 8
                    stack.append(syscall(self, -t - 1, args) & 0xFFFFFFFF)
                    pc = self.ld(ps, 4)
                else:
                    pc = t
            elif op == "PUSH":
                stack.append(0)
            elif op == "POP":
                stack.pop()
            elif op == "CONST":
                stack.append(v)
            elif op == "LOCAL":
                stack.append((ps + v) & 0xFFFFFFFF)
            elif op == "JUMP":
                pc = stack.pop()
            elif op in ("EQ", "NE", "LTI", "LEI", "GTI", "GEI", "LTU", "LEU", "GTU", "GEU"):
                b = stack.pop(); a = stack.pop()
                if op in ("LTI", "LEI", "GTI", "GEI"):
                    a, b = s32(a), s32(b)
                r = {"EQ": a == b, "NE": a != b, "LTI": a < b, "LEI": a <= b, "GTI": a > b, "GEI": a >= b,
                     "LTU": a < b, "LEU": a <= b, "GTU": a > b, "GEU": a >= b}[op]
                if r:
                    pc = v
            elif op in ("EQF", "NEF", "LTF", "LEF", "GTF", "GEF"):
                b = i2f(stack.pop()); a = i2f(stack.pop())
                un = math.isnan(a) or math.isnan(b)
                r = {"EQF": un or a == b, "NEF": not un and a != b, "LTF": a < b, "LEF": a <= b,
                     "GTF": a > b, "GEF": a >= b}[op]
                if r:
                    pc = v
            elif op in ("LOAD1", "LOAD2", "LOAD4"):
                stack.append(self.ld(stack.pop(), {"LOAD1": 1, "LOAD2": 2, "LOAD4": 4}[op]))
            elif op in ("STORE1", "STORE2", "STORE4"):
                b = stack.pop(); a = stack.pop()
                self.st(a, {"STORE1": 1, "STORE2": 2, "STORE4": 4}[op], b)
            elif op == "ARG":
                self.st(ps + v, 4, stack.pop())
            elif op == "BLOCK_COPY":
                s = stack.pop() & self.mask; d = stack.pop() & self.mask
                self.mem[d:d + v] = self.mem[s:s + v]
            elif op == "SEX8":
                x = stack.pop() & 0xFF
                stack.append((x - 256 if x & 0x80 else x) & 0xFFFFFFFF)
            elif op == "SEX16":
                x = stack.pop() & 0xFFFF
                stack.append((x - 65536 if x & 0x8000 else x) & 0xFFFFFFFF)
            elif op == "NEGI":
                stack.append(-stack.pop() & 0xFFFFFFFF)
            elif op == "BCOM":
                stack.append(~stack.pop() & 0xFFFFFFFF)
            elif op == "NEGF":
                stack.append(stack.pop() ^ 0x80000000)
            elif op == "CVIF":
                stack.append(f2i(float(s32(stack.pop()))))
            elif op == "CVFI":
                f = i2f(stack.pop())
                stack.append(int(f) & 0xFFFFFFFF if not math.isnan(f) and abs(f) < 2 ** 31 else 0x80000000)
            elif op in ("ADDF", "SUBF", "MULF", "DIVF"):
                b = i2f(stack.pop()); a = i2f(stack.pop())
                r = {"ADDF": lambda: a + b, "SUBF": lambda: a - b, "MULF": lambda: a * b,
                     "DIVF": lambda: a / b if b else math.copysign(math.inf, a) if a else math.nan}[op]()
                stack.append(f2i(r))
            elif op in ("IGNORE", "UNDEF", "BREAK"):
                pass
            else:
                b = stack.pop(); a = stack.pop()
                sa, sb = s32(a), s32(b)
                if op == "ADD": r = a + b
                elif op == "SUB": r = a - b
                elif op in ("MULI", "MULU"): r = a * b
                elif op == "DIVI": r = int(sa / sb) if sb else 0
                elif op == "DIVU": r = a // b if b else 0
                elif op == "MODI": r = sa - int(sa / sb) * sb if sb else 0
                elif op == "MODU": r = a % b if b else 0
                elif op == "BAND": r = a & b
                elif op == "BOR": r = a | b
                elif op == "BXOR": r = a ^ b
                elif op == "LSH": r = a << (b & 31)
                elif op == "RSHI": r = sa >> (b & 31)
                elif op == "RSHU": r = a >> (b & 31)
                else:
                    raise RuntimeError("op " + op)
                stack.append(r & 0xFFFFFFFF)
