#!/usr/bin/env python3
"""A slow reference runner of bytecode images, for checking the translator on its own:
runs vmMain with the given arguments, answering system calls from a small table.
It keeps the interpreter's rules (vm/vm_interpreted.cpp), not C's or wasm's: an
unordered float pair is equal to OP_EQF and not different to OP_NEF; division by zero
gives 0; the program stack ends 0x18000 bytes below the region's top; a procedure may
not start unless its deepest operand stack fits the 510 slots left."""
import math
import struct
import sys

sys.path.insert(0, __import__("os").path.dirname(__file__))
from wasm2yvm import OPS, IMM4, IMM1, STACK_EFFECT  # noqa: E402


def f2i(f):
    return struct.unpack("<I", struct.pack("<f", f))[0]


def i2f(i):
    return struct.unpack("<f", struct.pack("<I", i & 0xFFFFFFFF))[0]


def f2i_rounded(x):
    """A float result of a double computation, rounded once as the hardware does."""
    try:
        return f2i(x)
    except OverflowError:
        return 0xFF800000 if x < 0 else 0x7F800000


class VmError(RuntimeError):
    pass


PROGRAM_STACK = 0x18000      # stackBottom = dataMask - 0x17FFF
OPSTACK_SLOTS = 510


def s32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


def divide_int(a, b):
    """C division: the quotient rounded toward zero."""
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def divide_float(a, b):
    if b != 0:                   # NaN too
        return a / b
    if a == 0 or math.isnan(a):
        return math.nan
    return math.copysign(math.inf, a) * math.copysign(1.0, b)


BRANCH_OPS = ("EQ", "NE", "LTI", "LEI", "GTI", "GEI", "LTU", "LEU", "GTU", "GEU",
              "EQF", "NEF", "LTF", "LEF", "GTF", "GEF")


def verify(ins, data_length):
    """The engine's checks of an image (vm/vm_verify.cpp), with its texts. Returns the
    deepest operand stack of each procedure in slots, by its OP_ENTER's index."""
    def fail(text):
        raise VmError("the VM refuses the image: " + text)

    depths = []
    depth = 0
    for i, (op, v) in enumerate(ins):
        depths.append(depth)
        depth += STACK_EFFECT[op]
        if depth < 0:
            fail("opStack underflow at %i" % i)
        if depth >= 120:
            fail("opStack overflow at %i" % i)
    count = len(ins)
    max_depth = {}
    proc, frame, prev = None, 0, None
    range_start, range_end = 0, count - 1

    def target_ok(t, at):
        if t < range_start or t > range_end:
            fail("jump target %i at %i is out of range (%i,%i)" % (t, at, range_start, range_end))
        if ins[t][0] != "ENTER" and depths[t] != 0:
            fail("jump target %i has bad opStack %i" % (t, depths[t]))

    for i, (op, v) in enumerate(ins):
        d = depths[i]
        after_const = prev == "CONST"
        if proc is not None and op != "ENTER":
            max_depth[proc] = max(max_depth[proc], d // 4)
        if op == "ENTER":
            if proc is not None:
                fail("missing proc end before %i" % i)
            if v & 3 or v > 0xFFFF:
                fail("bad entry programStack %i at %i" % (v, i))
            end = next((j for j in range(i + 1, count - 1) if ins[j][0] == "PUSH" and ins[j + 1][0] == "LEAVE"), None)
            if end is None:
                fail("missing end proc for %i" % i)
            proc, frame, max_depth[i] = i, v, 0
            range_start, range_end = i + 1, end
        elif op == "LEAVE":
            if v != frame:
                fail("bad programStack %i at %i" % (v, i))
            if d != 4:
                fail("bad opStack %i at %i" % (d, i))
            if prev == "PUSH":
                proc, frame = None, 0
                range_start, range_end = i + 1, count - 1
        elif op in BRANCH_OPS:
            if d != 8:
                fail("bad jump opStack %i at %i" % (d, i))
            target_ok(v, i - 1)
        elif op == "JUMP":
            if d != 4:
                fail("bad jump opStack %i at %i" % (d, i))
            if after_const:
                t = ins[i - 1][1]
                target_ok(t, i - 1)
                if ins[t][0] == "ENTER":
                    fail("jump target %i has bad opcode %i" % (t, OPS.index("ENTER")))
                if t == i - 1:
                    fail("self loop at %i" % t)
        elif op == "CALL":
            if d < 4:
                fail("bad call opStack at %i" % i)
            t = ins[i - 1][1]
            if after_const and t < 0x80000000:
                if t >= count:
                    fail("call target %i is out of range" % t)
                if ins[t][0] != "ENTER":
                    fail("call target %i has bad opcode %i" % (t, OPS.index(ins[t][0])))
                if t == 0:
                    fail("explicit vmMain call inside VM")
        elif op == "LOCAL":
            if i + 1 < count and ins[i + 1][0] in ("LOAD1", "LOAD2", "LOAD4", "ARG"):
                if proc is None:
                    fail("missing proc frame for local %i at %i" % (v, i))
                if v <= 7 or v > frame + 255:
                    fail("bad local address %i at %i" % (v, i))
        elif op in ("LOAD1", "LOAD2", "LOAD4") and after_const:
            a = s32(ins[i - 1][1])
            width = {"LOAD1": 1, "LOAD2": 2, "LOAD4": 4}[op]
            if a < 0 or a >= data_length - (width - 1):
                fail("bad %s address %i at %i" % (op.lower(), a, i - 1))
        elif op == "ARG":
            if v < 8 or v >= frame - 3 or v & 3:
                fail("bad argument address %i at %i" % (v, i))
        elif op == "BLOCK_COPY":
            if v >= data_length:
                fail("bad count %i for block copy at %i" % (v, i))
        prev = op
    if not ins or ins[-1][0] not in ("LEAVE", "UNDEF"):
        fail("missing return instruction at the end of the image")
    return max_depth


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
        self.max_depth = verify(self.ins, data_len + lit_len + bss_len)
        length = data_len + lit_len + bss_len
        size = 1
        while size < length + 0x8000:
            size <<= 1
        self.mem = bytearray(size + 1024)
        self.mem[:data_len + lit_len] = data[data_off:data_off + data_len + lit_len]
        self.mask = size - 1
        self.ps = size
        self.stack_limit = max(self.mask - (PROGRAM_STACK - 1), 0)
        self.lowest_ps = size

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
                if ps <= self.stack_limit:
                    raise VmError("VM programStack overflow")
                if len(stack) + self.max_depth[pc - 1] >= OPSTACK_SLOTS:
                    raise VmError("VM opStack overflow")
                if ps < self.lowest_ps:
                    self.lowest_ps = ps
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
                # as the interpreter tests them
                r = {"EQF": not (a < b or a > b), "NEF": a < b or a > b, "LTF": a < b, "LEF": a <= b,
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
                     "DIVF": lambda: divide_float(a, b)}[op]()
                stack.append(f2i_rounded(r))
            elif op in ("IGNORE", "UNDEF", "BREAK"):
                pass
            else:
                b = stack.pop(); a = stack.pop()
                sa, sb = s32(a), s32(b)
                if op == "ADD": r = a + b
                elif op == "SUB": r = a - b
                elif op in ("MULI", "MULU"): r = a * b
                elif op == "DIVI": r = 0 if sb == 0 else -sa if sb == -1 else divide_int(sa, sb)
                elif op == "DIVU": r = a // b if b else 0
                elif op == "MODI": r = 0 if sb in (0, -1) else sa - divide_int(sa, sb) * sb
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
