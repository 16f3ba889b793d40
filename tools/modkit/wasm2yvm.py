#!/usr/bin/env python3
"""Translates a WebAssembly module (clang --target=wasm32, wasm-ld) into a bytecode
image "vm/<name>.yvm" for the engine's virtual machine.

Mapping:
- wasm linear memory is the module's data region: address a is data offset a.
- Each wasm function becomes one procedure; the exported entry "vmMain" comes first
  (instruction 0 is the module's entry).
- wasm locals and the wasm operand stack live in the procedure's frame; values stay on
  the VM's operand stack between instructions and are spilled to frame slots only where
  control flow meets (every jump target has an empty operand stack, as the verifier wants).
- Imported functions are system calls, numbered by a table file (see syscalls/*.def).
- 32-bit integer and float operations map onto the VM's opcodes. What the VM cannot
  express (64-bit integers, doubles, other imports, ...) is refused with a message that
  names the function.
"""

# Index of this file:
# [SECTION] the VM's instruction set: OPS OP
# [SECTION] reading the wasm binary: Reader Module const_expr read_module
# [SECTION] per-function translation: Label Entry Frame FunctionTranslator
# [SECTION] the whole module: Translator
# [SECTION] sharing frame slots between procedures' temporaries: SlotSharing share_slots
# [SECTION] system-call tables and the command line: read_syscalls translate_file main

import argparse
import os
import re
import struct
import sys

# [SECTION] the VM's instruction set

OPS = ("UNDEF IGNORE BREAK ENTER LEAVE CALL PUSH POP CONST LOCAL JUMP "
       "EQ NE LTI LEI GTI GEI LTU LEU GTU GEU EQF NEF LTF LEF GTF GEF "
       "LOAD1 LOAD2 LOAD4 STORE1 STORE2 STORE4 ARG BLOCK_COPY SEX8 SEX16 NEGI "
       "ADD SUB DIVI DIVU MODI MODU MULI MULU BAND BOR BXOR BCOM LSH RSHI RSHU "
       "NEGF ADDF SUBF DIVF MULF CVIF CVFI").split()
OP = {name: i for i, name in enumerate(OPS)}
IMM4 = {"ENTER", "LEAVE", "CONST", "LOCAL", "BLOCK_COPY", "EQ", "NE", "LTI", "LEI", "GTI", "GEI",
        "LTU", "LEU", "GTU", "GEU", "EQF", "NEF", "LTF", "LEF", "GTF", "GEF"}
IMM1 = {"ARG"}
BRANCHES = {"EQ", "NE", "LTI", "LEI", "GTI", "GEI", "LTU", "LEU", "GTU", "GEU",
            "EQF", "NEF", "LTF", "LEF", "GTF", "GEF"}
STACK_EFFECT = {"ENTER": 0, "LEAVE": -4, "CALL": 0, "PUSH": 4, "POP": -4, "CONST": 4, "LOCAL": 4,
                "JUMP": -4, "LOAD1": 0, "LOAD2": 0, "LOAD4": 0, "STORE1": -8, "STORE2": -8,
                "STORE4": -8, "ARG": -4, "BLOCK_COPY": -8, "SEX8": 0, "SEX16": 0, "NEGI": 0,
                "BCOM": 0, "NEGF": 0, "CVIF": 0, "CVFI": 0, "UNDEF": 0, "IGNORE": 0, "BREAK": 0}
for _b in BRANCHES:
    STACK_EFFECT[_b] = -8
for _b in ("ADD SUB DIVI DIVU MODI MODU MULI MULU BAND BOR BXOR LSH RSHI RSHU "
           "ADDF SUBF DIVF MULF").split():
    STACK_EFFECT[_b] = -4

VM_MAGIC_VER1 = 0x12721444
MAX_OPSTACK_ENTRIES = 24      # the verifier allows 119 bytes; keep a margin for call targets
MAX_ARG_OFFSET = 252          # OP_ARG takes a one-byte frame offset
STACK_RESERVE = 0x18000       # program-stack room the VM keeps at the region's top
LOW_TABLES = 16               # keep the first words free, so a null pointer reads zeros


TEXT_UNREACHABLE = "unreachable code reached"
TEXT_STACK = "C stack overflow"
TEXT_BAD_POINTER = "call through a bad function pointer"


class Refused(Exception):
    pass


# [SECTION] reading the wasm binary

class Reader:
    def __init__(self, data, pos=0, end=None):
        self.data = data
        self.pos = pos
        self.end = len(data) if end is None else end

    def byte(self):
        if self.pos >= self.end:
            raise Refused("wasm: unexpected end of data")
        b = self.data[self.pos]
        self.pos += 1
        return b

    def u32(self):
        result = shift = 0
        while True:
            b = self.byte()
            result |= (b & 0x7F) << shift
            shift += 7
            if not b & 0x80:
                return result

    def s32(self):
        result = shift = 0
        while True:
            b = self.byte()
            result |= (b & 0x7F) << shift
            shift += 7
            if not b & 0x80:
                if b & 0x40:
                    result -= 1 << shift
                return result

    def s64(self):
        return self.s32()

    def bytes(self, n):
        if n > self.end - self.pos:
            raise Refused("wasm: unexpected end of data")
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def name(self):
        return self.bytes(self.u32()).decode("utf-8")

    def f32(self):
        return struct.unpack("<I", self.bytes(4))[0]

    def done(self):
        return self.pos >= self.end


I32, I64, F32, F64 = 0x7F, 0x7E, 0x7D, 0x7C
TYPE_NAMES = {I32: "i32", I64: "i64", F32: "f32", F64: "f64"}


class Module:
    def __init__(self):
        self.types = []          # (params, results)
        self.imports = []        # (name, type index) of imported functions
        self.funcs = []          # type index of each defined function
        self.bodies = []         # (locals, code reader range)
        self.globals = []        # (type, mutable, init value)
        self.exports = {}        # name -> (kind, index)
        self.elements = []       # (offset, [function index])
        self.data = []           # (offset, bytes)
        self.names = {}          # function index -> name (name section)
        self.global_names = {}   # global index -> name
        self.table_size = 0
        self.memory_pages = 0


def const_expr(r):
    op = r.byte()
    if op == 0x41:
        v = r.s32()
    elif op == 0x43:
        v = r.f32()
    else:
        raise Refused("wasm: unsupported constant expression 0x%02x" % op)
    if r.byte() != 0x0B:
        raise Refused("wasm: constant expression not ended")
    return v & 0xFFFFFFFF


def read_module(data):
    if data[:4] != b"\0asm" or data[4:8] != b"\1\0\0\0":
        raise Refused("not a wasm module")
    m = Module()
    r = Reader(data, 8)
    while not r.done():
        sid = r.byte()
        size = r.u32()
        s = Reader(data, r.pos, r.pos + size)
        r.pos += size
        if sid == 0:
            name = s.name()
            if name == "name":
                while not s.done():
                    sub = s.byte()
                    ssize = s.u32()
                    ss = Reader(data, s.pos, s.pos + ssize)
                    s.pos += ssize
                    if sub in (1, 7):
                        names = m.names if sub == 1 else m.global_names
                        for _ in range(ss.u32()):
                            idx = ss.u32()
                            names[idx] = ss.name()
        elif sid == 1:
            for _ in range(s.u32()):
                if s.byte() != 0x60:
                    raise Refused("wasm: bad function type")
                params = [s.byte() for _ in range(s.u32())]
                results = [s.byte() for _ in range(s.u32())]
                m.types.append((params, results))
        elif sid == 2:
            for _ in range(s.u32()):
                mod = s.name()
                field = s.name()
                kind = s.byte()
                if kind == 0:
                    m.imports.append((field, s.u32()))
                elif kind == 1:
                    s.byte(); flags = s.u32(); s.u32()
                    if flags & 1:
                        s.u32()
                elif kind == 2:
                    flags = s.u32(); m.memory_pages = s.u32()
                    if flags & 1:
                        s.u32()
                else:
                    raise Refused("import %s.%s of a kind the VM cannot provide" % (mod, field))
        elif sid == 3:
            m.funcs = [s.u32() for _ in range(s.u32())]
        elif sid == 4:
            for _ in range(s.u32()):
                s.byte()
                flags = s.u32()
                m.table_size = s.u32()
                if flags & 1:
                    s.u32()
        elif sid == 5:
            for _ in range(s.u32()):
                flags = s.u32()
                m.memory_pages = s.u32()
                if flags & 1:
                    s.u32()
        elif sid == 6:
            for _ in range(s.u32()):
                t = s.byte()
                mut = s.byte()
                if t not in (I32, F32):
                    raise Refused("a global of type %s cannot be expressed" % TYPE_NAMES.get(t, hex(t)))
                m.globals.append((t, mut, const_expr(s)))
        elif sid == 7:
            for _ in range(s.u32()):
                name = s.name()
                kind = s.byte()
                m.exports[name] = (kind, s.u32())
        elif sid == 9:
            for _ in range(s.u32()):
                flags = s.u32()
                if flags != 0:
                    raise Refused("wasm: unsupported element segment form %d" % flags)
                off = const_expr(s)
                m.elements.append((off, [s.u32() for _ in range(s.u32())]))
        elif sid == 10:
            for _ in range(s.u32()):
                size = s.u32()
                b = Reader(data, s.pos, s.pos + size)
                s.pos += size
                locals_ = []
                for _ in range(b.u32()):
                    n = b.u32()
                    t = b.byte()
                    locals_ += [t] * n
                m.bodies.append((locals_, b.pos, b.end))
        elif sid == 11:
            for _ in range(s.u32()):
                flags = s.u32()
                if flags != 0:
                    raise Refused("wasm: passive or indexed data segments are not supported")
                off = const_expr(s)
                m.data.append((off, s.bytes(s.u32())))
        elif sid == 12:
            pass
    return m


# [SECTION] per-function translation

class Label:
    __slots__ = ("index",)

    def __init__(self):
        self.index = None


class Entry:
    """One wasm operand-stack value and where it is now: "vm" (on the VM operand stack),
    "temp" (in the frame slot of its height), "const" (value known, nothing emitted yet),
    "local" (the current value of a frame slot, not loaded yet) or "cmp" (a comparison of
    the two entries below it, kept so that a following branch tests it directly)."""
    __slots__ = ("kind", "value", "wide")

    def __init__(self, kind, value=None, wide=False):
        self.kind = kind
        self.value = value
        self.wide = wide     # the high half of a 64-bit value (the low half is below it)


class Frame:
    __slots__ = ("kind", "label", "height", "arity", "else_label", "reachable_end")

    def __init__(self, kind, label, height, arity):
        self.kind = kind
        self.label = label
        self.height = height
        self.arity = arity
        self.else_label = None
        self.reachable_end = False


INT_BINOPS = {0x6A: "ADD", 0x6B: "SUB", 0x6C: "MULI", 0x6D: "DIVI", 0x6E: "DIVU", 0x6F: "MODI",
              0x70: "MODU", 0x71: "BAND", 0x72: "BOR", 0x73: "BXOR", 0x74: "LSH", 0x75: "RSHI",
              0x76: "RSHU"}
FLT_BINOPS = {0x92: "ADDF", 0x93: "SUBF", 0x94: "MULF", 0x95: "DIVF"}
COMMUTATIVE = {"ADD", "MULI", "BAND", "BOR", "BXOR", "ADDF", "MULF"}
INT_COMPARES = {0x46: "EQ", 0x47: "NE", 0x48: "LTI", 0x49: "LTU", 0x4A: "GTI", 0x4B: "GTU",
                0x4C: "LEI", 0x4D: "LEU", 0x4E: "GEI", 0x4F: "GEU"}
FLT_COMPARES = {0x5B: "EQF", 0x5C: "NEF", 0x5D: "LTF", 0x5E: "GTF", 0x5F: "LEF", 0x60: "GEF"}
# Only integer tests are inverted: a float test and its inverse differ on NaN.
INVERSE = {"EQ": "NE", "NE": "EQ", "LTI": "GEI", "GEI": "LTI", "GTI": "LEI", "LEI": "GTI",
           "LTU": "GEU", "GEU": "LTU", "GTU": "LEU", "LEU": "GTU"}
LOADS = {0x28: ("LOAD4", None), 0x2A: ("LOAD4", None), 0x2C: ("LOAD1", "SEX8"),
         0x2D: ("LOAD1", None), 0x2E: ("LOAD2", "SEX16"), 0x2F: ("LOAD2", None)}
STORES = {0x36: "STORE4", 0x38: "STORE4", 0x3A: "STORE1", 0x3B: "STORE2"}
I64_OPS = {0x29, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x37, 0x3C, 0x3D, 0x3E, 0x42, 0xA7, 0xAC,
           0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0xB4, 0xB5, 0xB9, 0xBA, 0xBD, 0xBF, 0xC2, 0xC3, 0xC4} | \
    set(range(0x50, 0x5B)) | set(range(0x79, 0x8B))
F64_OPS = {0x2B, 0x39, 0x44, 0xAA, 0xAB, 0xB6, 0xB7, 0xB8, 0xBB} | set(range(0x61, 0x67)) | \
    set(range(0x99, 0xA7))
WIDE_MOVES = {0x42, 0xA7, 0xAC, 0xAD, 0x29, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x37, 0x3C, 0x3D, 0x3E}
FLOAT_SYSCALLS = {0x8D: "ceilf", 0x8E: "floorf", 0x8F: "truncf", 0x90: "nearbyintf", 0x91: "sqrtf"}

# Frame slots named per procedure: ("arg", i) outgoing argument i, ("scratch", i),
# ("local", i) wasm local i, ("temp", h) the operand-stack value at height h, and
# ("param", i) parameter i where the caller left it (above the frame).
SCRATCH_VALUE, SCRATCH_INDEX = 1, 2
FIXED_SLOTS = ("arg", "param")
PSEUDO_EFFECT = {"LOCAL_R": 1, "LOCAL_W": 1, "ARGSLOT": -1}   # in slots


class FunctionTranslator:
    def __init__(self, tr, name, ftype, locals_, raw, start, end):
        self.tr = tr
        self.name = name
        self.params, self.results = ftype
        self.local_types = list(self.params) + list(locals_)
        self.code = Reader(raw, start, end)
        self.out = []
        self.stack = []
        self.frames = []
        self.depth = 0
        self.reachable = True
        self.max_args = 0
        self.pending_stores = []
        for t in list(self.params) + list(self.results):
            self.check_type(t)
        for t in locals_:
            if t != I64:
                self.check_type(t)
        if len(self.results) > 1:
            self.refuse("a function with several results")

    def refuse(self, what):
        raise Refused("function %s: %s cannot be expressed in the VM's bytecode" % (self.name, what))

    def check_type(self, t):
        if t == I64:
            self.refuse("a 64-bit integer")
        if t == F64:
            self.refuse("a double")
        if t not in (I32, F32):
            self.refuse("a value of type 0x%02x" % t)

    # -- emission, with the VM operand-stack depth tracked statically
    def emit(self, op, value=0):
        self.out.append((op, value))
        self.depth += STACK_EFFECT[op] // 4
        assert self.depth >= 0, (self.name, op)

    def mark(self, label):
        assert self.depth == 0, (self.name, self.depth)
        self.out.append(label)

    # Frame slots are named here and placed by finish_procedure, which shares one offset
    # among slots never live at once; so every read and write of a slot is marked.
    def begin_store(self, slot):
        """The address of a slot, written by the end_store that follows."""
        self.out.append(("LOCAL_W", slot))
        self.pending_stores.append(slot)
        self.depth += 1

    def end_store(self):
        self.out.append(("STORE4", ("def", self.pending_stores.pop())))
        self.depth -= 2

    def emit_store_top(self, slot):
        self.out.append(("ARGSLOT", slot))
        self.depth -= 1

    def load_slot(self, slot):
        self.out.append(("LOCAL_R", slot))
        self.depth += 1
        self.emit("LOAD4")

    def cond_branch(self, op, label):
        self.out.append((op, label))
        self.depth -= 2

    def jump(self, label):
        self.emit("CONST", label)
        self.emit("JUMP")

    def temp(self, h):
        return ("temp", h)

    def local_slot(self, i):
        # a parameter stays where the caller wrote it, also when written: the caller's
        # argument slots are not read after the call
        if i < len(self.params):
            return ("param", i)
        return ("local", i)

    def is_wide_local(self, i):
        return self.local_types[i] == I64

    # -- the virtual operand stack
    def push(self, kind, value=None, wide=False):
        self.stack.append(Entry(kind, value, wide))

    def push_vm(self, wide=False):
        self.stack.append(Entry("vm", None, wide))
        if self.depth > MAX_OPSTACK_ENTRIES:
            self.spill_vm()

    def spill_vm(self):
        """Every value held on the VM operand stack goes to its frame slot."""
        for h in range(len(self.stack) - 1, -1, -1):
            e = self.stack[h]
            if e.kind == "vm":
                self.emit_store_top(self.temp(h))
                e.kind = "temp"

    def to_temp(self, h):
        """A lazy entry gets its frame slot; the VM operand stack is left as it was."""
        e = self.stack[h]
        if e.kind in ("const", "local"):
            self.push_value(e, h)
            self.emit_store_top(self.temp(h))
            e.kind = "temp"

    def push_value(self, e, h):
        if e.kind == "const":
            self.emit("CONST", e.value)
        elif e.kind == "local":
            self.load_slot(e.value)
        elif e.kind == "temp":
            self.load_slot(self.temp(h))
        else:
            raise AssertionError(e.kind)
        e.kind = "vm"

    def need(self, k):
        """The top k entries become the top k values of the VM operand stack."""
        n = len(self.stack)
        first_lazy = next((h for h in range(n - k, n) if self.stack[h].kind != "vm"), None)
        if first_lazy is None:
            return
        for h in range(n - 1, first_lazy, -1):
            if self.stack[h].kind == "vm":
                self.emit_store_top(self.temp(h))
                self.stack[h].kind = "temp"
        for h in range(first_lazy, n):
            self.push_value(self.stack[h], h)

    def settle(self):
        """Everything into its frame slot: the state that every path into a label agrees on."""
        self.spill_vm()
        for h in range(len(self.stack)):
            self.to_temp(h)

    def settle_below(self, k):
        """Everything but the top k entries settled; those k alone on the VM operand stack."""
        n = len(self.stack)
        top_ready = all(e.kind == "vm" for e in self.stack[n - k:])
        below_vm = any(e.kind == "vm" for e in self.stack[:n - k])
        if top_ready and not below_vm:
            for h in range(n - k):
                self.to_temp(h)
            return
        self.spill_vm()
        for h in range(n - k):
            self.to_temp(h)
        for h in range(n - k, n):
            self.push_value(self.stack[h], h)

    def pop(self, n=1):
        del self.stack[len(self.stack) - n:]

    def copy_temp(self, dst, src):
        if dst != src:
            self.begin_store(self.temp(dst))
            self.load_slot(self.temp(src))
            self.end_store()

    def forget_local(self, slot):
        for h, e in enumerate(self.stack):
            if e.kind == "local" and e.value == slot:
                self.to_temp(h)

    # -- the body
    def run(self):
        self.frames.append(Frame("func", Label(), 0, len(self.results)))
        body = self.code
        while not body.done():
            op = body.byte()
            if self.reachable:
                self.translate(op, body)
            else:
                self.translate_dead(op, body)
        if self.frames:
            self.refuse("an unterminated body")
        return self.out

    def translate_dead(self, op, body):
        top = self.frames[-1]
        if op in (0x02, 0x03, 0x04):
            body.s32()
            self.frames.append(Frame("dead", None, len(self.stack), 0))
        elif op == 0x05 and top.kind != "dead":
            self.do_else()
        elif op == 0x0B:
            if top.kind == "dead":
                self.frames.pop()
            else:
                self.do_end()
        else:
            skip_immediates(op, body)

    def block_arity(self, bt):
        if bt == -64:
            return 0
        if bt in (-1, -3):
            return 1
        if bt in (-2, -4):
            self.refuse("a 64-bit or double block result")
        if bt >= 0:
            params, results = self.tr.module.types[bt]
            if params or len(results) > 1:
                self.refuse("a block with parameters or several results")
            for t in results:
                self.check_type(t)
            return len(results)
        self.refuse("the block type %d" % bt)

    def unreachable_rest(self):
        """After an unconditional transfer the code is dead until its block ends."""
        self.stack = self.stack[:self.frames[-1].height]
        self.depth = 0
        self.reachable = False

    def return_value(self):
        if self.results:
            self.settle_below(1)
            self.pop()
        else:
            self.spill_vm()
            self.emit("CONST", 0)
        self.emit("LEAVE", "FRAME")

    def jump_to_frame(self, f):
        """Branch to a frame with its result in place; the stack is settled, kept as is."""
        if f.kind == "func":
            saved = [Entry(e.kind, e.value) for e in self.stack]
            self.return_value()
            self.stack = saved
            return
        if f.kind != "loop":
            if f.arity:
                self.copy_temp(f.height, len(self.stack) - 1)
            f.reachable_end = True
        self.jump(f.label)

    def do_else(self):
        f = self.frames[-1]
        if self.reachable:
            self.settle()
            if f.arity:
                self.copy_temp(f.height, len(self.stack) - 1)
            self.jump(f.label)
            f.reachable_end = True
        self.stack = self.stack[:f.height]
        self.depth = 0
        self.mark(f.else_label)
        f.else_label = None
        self.reachable = True

    def do_end(self):
        f = self.frames.pop()
        fell = self.reachable
        if f.kind == "func":
            if fell:
                self.return_value()
            self.reachable = True
            return
        if fell:
            self.settle()
            if f.arity and f.kind != "loop":
                self.copy_temp(f.height, len(self.stack) - 1)
        self.stack = self.stack[:f.height]
        self.depth = 0
        if f.else_label is not None:
            self.mark(f.else_label)
            f.reachable_end = True
        if f.kind == "loop":
            self.reachable = fell
        else:
            self.mark(f.label)
            self.reachable = fell or f.reachable_end
        for _ in range(f.arity):
            self.push("temp")
        if not self.reachable:
            self.unreachable_rest()

    def branch_on_condition(self, label, negate):
        """Pops the condition; jumps to label when it holds (fails, when negated).
        Everything else is settled first, as a label needs."""
        cond = self.stack[-1]
        if cond.kind == "cmp":
            self.pop()
            self.test_branch(cond.value, label, negate)
            return
        self.settle_below(1)
        self.pop()
        self.emit("CONST", 0)
        self.cond_branch("EQ" if negate else "NE", label)

    def test_branch(self, cmp_op, label, negate):
        """Pops two operands; jumps to label when cmp_op holds for them (fails, when
        negated). Float == and != take IEEE's answer: the VM counts an unordered pair
        (a NaN) as equal to OP_EQF and not different to OP_NEF, so the order is
        tested too."""
        if cmp_op not in ("EQF", "NEF"):
            self.settle_below(2)
            self.pop(2)
            if negate and cmp_op in INVERSE:
                self.cond_branch(INVERSE[cmp_op], label)
            elif negate:
                skip = Label()
                self.cond_branch(cmp_op, skip)
                self.jump(label)
                self.mark(skip)
            else:
                self.cond_branch(cmp_op, label)
            return
        self.spill_vm()
        n = len(self.stack)
        for h in range(n - 2):
            self.to_temp(h)
        a, b = self.stack[n - 2], self.stack[n - 1]

        def operands():
            self.reload(a, n - 2)
            self.reload(b, n - 1)

        self.pop(2)
        skip = Label()
        operands()
        if (cmp_op == "EQF") != negate:         # jump when equal
            self.cond_branch("NEF", skip)       # ordered and different
            operands()
            self.cond_branch("LEF", label)      # ordered, so equal
        else:                                   # jump when not equal
            self.cond_branch("NEF", label)
            operands()
            self.cond_branch("LEF", skip)       # ordered and equal
            self.jump(label)                    # unordered
        self.mark(skip)

    def reload(self, e, h):
        """Pushes the value of a settled or lazy entry, leaving the entry as it is."""
        if e.kind == "const":
            self.emit("CONST", e.value)
        elif e.kind == "local":
            self.load_slot(e.value)
        else:
            assert e.kind == "temp", e.kind
            self.load_slot(self.temp(h))

    def peek_next_op(self):
        return None if self.code.done() else self.code.data[self.code.pos]

    def compare(self, cmp_op):
        if self.peek_next_op() in (0x04, 0x0D):
            self.push("cmp", cmp_op)
            return
        n = len(self.stack)
        yes, done = Label(), Label()
        self.test_branch(cmp_op, yes, False)
        self.begin_store(self.temp(n - 2))
        self.emit("CONST", 0)
        self.end_store()
        self.jump(done)
        self.mark(yes)
        self.begin_store(self.temp(n - 2))
        self.emit("CONST", 1)
        self.end_store()
        self.mark(done)
        self.push("temp")

    def binop(self, vmop):
        n = len(self.stack)
        if vmop in COMMUTATIVE and self.stack[n - 1].kind == "vm" and self.stack[n - 2].kind != "vm":
            # the other operand goes on top: no slot for the one already there
            self.push_value(self.stack[n - 2], n - 2)
            self.emit(vmop)
            self.pop(2)
            self.push_vm()
            return
        self.need(2)
        self.emit(vmop)
        self.pop(2)
        self.push_vm()

    def unop(self, vmop):
        self.need(1)
        self.emit(vmop)
        self.pop(1)
        self.push_vm()

    def store(self, op, offset):
        """[address, value] -> memory."""
        n = len(self.stack)
        addr, val = self.stack[n - 2], self.stack[n - 1]
        if addr.kind == "const":
            if val.kind == "vm":
                self.emit_store_top(("scratch", SCRATCH_VALUE))
                val.kind = "scratch"
            self.emit("CONST", (addr.value + offset) & 0xFFFFFFFF)
            if val.kind == "scratch":
                self.load_slot(("scratch", SCRATCH_VALUE))
            else:
                self.push_value(val, n - 1)
        elif offset == 0:
            self.need(2)
        else:
            if val.kind == "vm":
                self.emit_store_top(self.temp(n - 1))
                val.kind = "temp"
            self.stack.pop()
            self.need(1)
            self.stack.append(val)
            self.emit("CONST", offset & 0xFFFFFFFF)
            self.emit("ADD")
            self.push_value(val, n - 1)
        self.emit(op)
        self.pop(2)

    def load(self, vmop, ext, offset):
        e = self.stack[-1]
        if e.kind == "const":
            self.emit("CONST", (e.value + offset) & 0xFFFFFFFF)
        else:
            self.need(1)
            if offset:
                self.emit("CONST", offset & 0xFFFFFFFF)
                self.emit("ADD")
        self.emit(vmop)
        if ext:
            self.emit(ext)
        self.pop()
        self.push_vm()

    def set_local(self, slot, tee):
        self.forget_local(slot)
        e = self.stack[-1]
        if slot[0] == "param":
            # OP_ARG cannot reach above the frame: the address first, then the value
            if e.kind == "vm":
                k = self.value_start()
                if k is not None:
                    # the address goes in before the code that made the value
                    self.out.insert(k, ("LOCAL_W", slot))
                    self.pending_stores.append(slot)
                    self.depth += 1
                else:
                    self.emit_store_top(("scratch", SCRATCH_VALUE))
                    self.begin_store(slot)
                    self.load_slot(("scratch", SCRATCH_VALUE))
                e.kind, e.value = "local", slot
            else:
                self.begin_store(slot)
                self.reload(e, len(self.stack) - 1)
            self.end_store()
        else:
            if e.kind != "vm":
                self.push_value(e, len(self.stack) - 1)
            self.emit_store_top(slot)
            if tee:
                e.kind, e.value = "local", slot
        if not tee:
            self.pop()

    def value_start(self):
        """Where the code that pushed the top value begins, when that code is straight
        (no label, branch or call inside it), else None."""
        total = 0
        for k in range(len(self.out) - 1, -1, -1):
            item = self.out[k]
            if isinstance(item, Label) or item[0] in BRANCHES or item[0] in ("CALL", "JUMP", "LEAVE"):
                return None
            total += PSEUDO_EFFECT.get(item[0], 0) if item[0] in PSEUDO_EFFECT else STACK_EFFECT[item[0]] // 4
            if total == 1:
                return k
        return None

    def rotate(self, left):
        self.settle()
        n = len(self.stack)
        x, s = self.temp(n - 2), self.temp(n - 1)
        self.begin_store(x)
        self.load_slot(x)
        self.load_slot(s)
        self.emit("LSH" if left else "RSHU")
        self.load_slot(x)
        self.emit("CONST", 32)
        self.load_slot(s)
        self.emit("SUB")
        self.emit("RSHU" if left else "LSH")
        self.emit("BOR")
        self.end_store()
        self.pop()

    def bit_count(self, op):
        """i32.clz, i32.ctz and i32.popcnt: the bits counted in parallel, no branches."""
        h = len(self.stack) - 1
        e = self.stack[h]
        if e.kind == "vm":
            self.emit_store_top(self.temp(h))
            e.kind = "temp"
        else:
            self.to_temp(h)
        x = self.temp(h)

        def update(*steps):
            self.begin_store(x)
            for step in steps:
                if step == "x":
                    self.load_slot(x)
                elif isinstance(step, int):
                    self.emit("CONST", step & 0xFFFFFFFF)
                else:
                    self.emit(step)
            self.end_store()

        if op == 0x67:          # clz: smear the highest bit down, count what is not set
            for shift in (1, 2, 4, 8, 16):
                update("x", "x", shift, "RSHU", "BOR")
        elif op == 0x68:        # ctz: the zeros below the lowest set bit, as ones
            update("x", "BCOM", "x", 1, "SUB", "BAND")
        update("x", "x", 1, "RSHU", 0x55555555, "BAND", "SUB")
        update("x", 0x33333333, "BAND", "x", 2, "RSHU", 0x33333333, "BAND", "ADD")
        update("x", "x", 4, "RSHU", "ADD", 0x0F0F0F0F, "BAND")
        if op == 0x67:
            self.emit("CONST", 32)
        self.load_slot(x)
        self.emit("CONST", 0x01010101)
        self.emit("MULI")
        self.emit("CONST", 24)
        self.emit("RSHU")
        if op == 0x67:
            self.emit("SUB")
        self.pop()
        self.push_vm()

    def minmax(self, is_min):
        self.settle()
        n = len(self.stack)
        keep = Label()
        self.load_slot(self.temp(n - 2))
        self.load_slot(self.temp(n - 1))
        self.cond_branch("LTF" if is_min else "GTF", keep)
        self.copy_temp(n - 2, n - 1)
        self.mark(keep)
        self.pop()

    def copysign(self):
        self.settle()
        n = len(self.stack)
        self.begin_store(self.temp(n - 2))
        self.load_slot(self.temp(n - 2))
        self.emit("CONST", 0x7FFFFFFF)
        self.emit("BAND")
        self.load_slot(self.temp(n - 1))
        self.emit("CONST", 0x80000000)
        self.emit("BAND")
        self.emit("BOR")
        self.end_store()
        self.pop()

    def convert_unsigned(self):
        self.settle()
        x = self.temp(len(self.stack) - 1)
        small, done = Label(), Label()
        self.load_slot(x)
        self.emit("CONST", 0)
        self.cond_branch("GEI", small)
        # 2^31 and above: halve keeping the low bit (so rounding stays right), double
        self.begin_store(x)
        self.load_slot(x)
        self.emit("CONST", 1)
        self.emit("RSHU")
        self.load_slot(x)
        self.emit("CONST", 1)
        self.emit("BAND")
        self.emit("BOR")
        self.emit("CVIF")
        self.emit("CONST", 0x40000000)   # 2.0f
        self.emit("MULF")
        self.end_store()
        self.jump(done)
        self.mark(small)
        self.begin_store(x)
        self.load_slot(x)
        self.emit("CVIF")
        self.end_store()
        self.mark(done)

    def trunc_unsigned(self):
        self.settle()
        x = self.temp(len(self.stack) - 1)
        small, done = Label(), Label()
        self.load_slot(x)
        self.emit("CONST", 0x4F000000)   # 2147483648.0f
        self.cond_branch("LTF", small)
        self.begin_store(x)
        self.load_slot(x)
        self.emit("CONST", 0x4F000000)
        self.emit("SUBF")
        self.emit("CVFI")
        self.emit("CONST", 0x80000000)
        self.emit("BXOR")
        self.end_store()
        self.jump(done)
        self.mark(small)
        self.begin_store(x)
        self.load_slot(x)
        self.emit("CVFI")
        self.end_store()
        self.mark(done)

    # -- calls
    def pass_arguments(self, nargs, into_module=False):
        self.need(nargs)
        self.max_args = max(self.max_args, nargs)
        for i in range(nargs - 1, -1, -1):
            self.emit_store_top(("arg", i))
        self.pop(nargs)
        if into_module:
            # the callee shares the VM operand stack: what stays live across the call
            # waits in this frame, so recursion does not pile values up there
            self.spill_vm()

    def after_call(self, has_result):
        if has_result:
            self.push_vm()
        else:
            self.emit("POP")

    def call(self, fidx):
        params, results = self.tr.func_type(fidx)
        for t in list(params) + list(results):
            self.check_type(t)
        if fidx < len(self.tr.module.imports):
            name = self.tr.module.imports[fidx][0]
            self.call_syscall(self.tr.syscall_number(name, self.name), len(params), bool(results))
            return
        self.pass_arguments(len(params), into_module=True)
        self.emit("CONST", ("func", fidx))
        self.emit("CALL")
        self.after_call(bool(results))

    def call_syscall(self, number, nargs, has_result):
        self.pass_arguments(nargs)
        self.emit("CONST", (-number - 1) & 0xFFFFFFFF)
        self.emit("CALL")
        self.after_call(has_result)

    def call_indirect(self, tidx):
        params, results = self.tr.module.types[tidx]
        for t in list(params) + list(results):
            self.check_type(t)
        # the guard below has a label, so nothing may sit on the VM operand stack
        self.settle()
        idx = self.temp(len(self.stack) - 1)
        self.pop()
        ok = Label()
        self.load_slot(idx)
        self.emit("CONST", self.tr.table_size)
        self.cond_branch("LTU", ok)
        self.begin_store(idx)             # an index past the table calls entry 0, the trap
        self.emit("CONST", 0)
        self.end_store()
        self.mark(ok)
        self.load_slot(idx)
        self.emit("CONST", 2)
        self.emit("LSH")
        self.emit("CONST", ("table", 0))
        self.emit("ADD")
        self.emit("LOAD4")
        self.emit_store_top(("scratch", SCRATCH_INDEX))
        self.pass_arguments(len(params))
        self.load_slot(("scratch", SCRATCH_INDEX))
        self.emit("CALL")
        self.after_call(bool(results))

    # -- 64-bit values: only moved, as two 32-bit halves (struct copies need it)
    def wide_move(self, op, body):
        if op == 0x42:                                  # i64.const
            v = body.s64()
            self.push("const", v & 0xFFFFFFFF)
            self.push("const", (v >> 32) & 0xFFFFFFFF, wide=True)
        elif op == 0xA7:                                # i32.wrap_i64
            if self.stack[-1].kind == "vm":
                self.emit("POP")
            self.pop()
        elif op in (0xAC, 0xAD):                        # i64.extend_i32_s / _u
            self.extend_high(op == 0xAC)
        elif op in (0x29, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35):
            body.u32()
            offset = body.u32()
            if op == 0x29:
                self.wide_load(offset)
            else:
                vmop, ext = {0x30: ("LOAD1", "SEX8"), 0x31: ("LOAD1", None), 0x32: ("LOAD2", "SEX16"),
                             0x33: ("LOAD2", None), 0x34: ("LOAD4", None), 0x35: ("LOAD4", None)}[op]
                self.load(vmop, ext, offset)
                self.extend_high(op in (0x30, 0x32, 0x34))
        elif op in (0x37, 0x3C, 0x3D, 0x3E):
            body.u32()
            offset = body.u32()
            if op == 0x37:
                self.wide_store(offset)
            else:
                if self.stack[-1].kind == "vm":
                    self.emit("POP")
                self.pop()
                self.store({0x3C: "STORE1", 0x3D: "STORE2", 0x3E: "STORE4"}[op], offset)

    def extend_high(self, signed):
        if not signed:
            self.push("const", 0, wide=True)
            return
        h = len(self.stack) - 1
        e = self.stack[h]
        if e.kind == "vm":
            self.need(1)
            self.emit_store_top(self.temp(h))
            e.kind = "temp"
        else:
            self.to_temp(h)
        self.load_slot(self.temp(h))
        self.emit("CONST", 31)
        self.emit("RSHI")
        self.push_vm(wide=True)

    def wide_load(self, offset):
        h = len(self.stack) - 1
        e = self.stack[h]
        if e.kind == "const":
            a = e.value + offset
            self.pop()
            self.emit("CONST", a & 0xFFFFFFFF)
            self.emit("LOAD4")
            self.push_vm()
            self.emit("CONST", (a + 4) & 0xFFFFFFFF)
            self.emit("LOAD4")
            self.push_vm(wide=True)
            return
        if e.kind == "vm":
            self.need(1)
            self.emit_store_top(self.temp(h))
        else:
            self.to_temp(h)
        self.pop()
        for part in (0, 4):
            self.load_slot(self.temp(h))
            if offset + part:
                self.emit("CONST", (offset + part) & 0xFFFFFFFF)
                self.emit("ADD")
            self.emit("LOAD4")
            self.push_vm(wide=bool(part))

    def wide_store(self, offset):
        self.settle()
        n = len(self.stack)
        addr, lo, hi = self.temp(n - 3), self.temp(n - 2), self.temp(n - 1)
        for part, value in ((0, lo), (4, hi)):
            self.load_slot(addr)
            if offset + part:
                self.emit("CONST", (offset + part) & 0xFFFFFFFF)
                self.emit("ADD")
            self.load_slot(value)
            self.emit("STORE4")
        self.pop(3)

    def trap(self, text):
        """The trap call, with a text that says why (and where, when there was room)."""
        number = self.tr.syscall_number("__trap", self.name, "a trap")
        self.spill_vm()
        if text == TEXT_UNREACHABLE and self.tr.named_traps:
            text = "%s in %s" % (text, self.name)
        self.emit("CONST", self.tr.message(text))
        self.emit_store_top(("arg", 0))
        self.max_args = max(self.max_args, 1)
        self.emit("CONST", (-number - 1) & 0xFFFFFFFF)
        self.emit("CALL")
        self.emit("POP")

    # -- one instruction
    def translate(self, op, body):
        if op == 0x00:                                  # unreachable
            self.trap(TEXT_UNREACHABLE)
            self.unreachable_rest()
        elif op == 0x01:                                # nop
            pass
        elif op == 0x02:                                # block
            arity = self.block_arity(body.s32())
            self.frames.append(Frame("block", Label(), len(self.stack), arity))
        elif op == 0x03:                                # loop
            arity = self.block_arity(body.s32())
            self.settle()
            f = Frame("loop", Label(), len(self.stack), arity)
            self.mark(f.label)
            self.frames.append(f)
        elif op == 0x04:                                # if
            arity = self.block_arity(body.s32())
            else_label = Label()
            self.branch_on_condition(else_label, negate=True)
            f = Frame("if", Label(), len(self.stack), arity)
            f.else_label = else_label
            self.frames.append(f)
        elif op == 0x05:                                # else
            self.do_else()
        elif op == 0x0B:                                # end
            self.do_end()
        elif op == 0x0C:                                # br
            f = self.frames[-1 - body.u32()]
            self.settle()
            self.jump_to_frame(f)
            self.unreachable_rest()
        elif op == 0x0D:                                # br_if
            f = self.frames[-1 - body.u32()]
            if f.kind == "loop" or (f.kind != "func" and not f.arity):
                self.branch_on_condition(f.label, negate=False)
                if f.kind != "loop":
                    f.reachable_end = True
            else:
                skip = Label()
                self.branch_on_condition(skip, negate=True)
                self.settle()
                self.jump_to_frame(f)
                self.depth = 0
                self.mark(skip)
        elif op == 0x0E:                                # br_table
            targets = [body.u32() for _ in range(body.u32())]
            default = body.u32()
            self.settle()
            idx = self.temp(len(self.stack) - 1)
            self.pop()
            tramps = []
            for i, t in enumerate(targets):
                f = self.frames[-1 - t]
                if f.kind == "loop" or (f.kind != "func" and not f.arity):
                    label = f.label
                    if f.kind != "loop":
                        f.reachable_end = True
                else:
                    label = Label()
                    tramps.append((label, f))
                self.load_slot(idx)
                self.emit("CONST", i)
                self.cond_branch("EQ", label)
            self.jump_to_frame(self.frames[-1 - default])
            for label, f in tramps:
                self.depth = 0
                self.mark(label)
                self.jump_to_frame(f)
            self.unreachable_rest()
        elif op == 0x0F:                                # return
            self.return_value()
            self.unreachable_rest()
        elif op == 0x10:                                # call
            self.call(body.u32())
        elif op == 0x11:                                # call_indirect
            tidx = body.u32()
            body.u32()
            self.call_indirect(tidx)
        elif op == 0x1A:                                # drop
            for _ in range(2 if self.stack[-1].wide else 1):
                if self.stack[-1].kind == "vm":
                    self.emit("POP")
                self.pop()
        elif op in (0x1B, 0x1C):                        # select
            if op == 0x1C:
                for _ in range(body.u32()):
                    self.check_type(body.byte())
            self.settle()
            n = len(self.stack)
            keep = Label()
            self.load_slot(self.temp(n - 1))
            self.emit("CONST", 0)
            self.cond_branch("NE", keep)
            self.copy_temp(n - 3, n - 2)
            self.mark(keep)
            self.pop(2)
        elif op == 0x20:                                # local.get
            i = body.u32()
            self.push("local", self.local_slot(i))
            if self.is_wide_local(i):
                self.push("local", ("local_hi", i), wide=True)
        elif op in (0x21, 0x22):                        # local.set, local.tee
            i = body.u32()
            if self.is_wide_local(i):
                self.set_local(("local_hi", i), op == 0x22)
                if op == 0x22:
                    hi = self.stack.pop()
                    self.set_local(self.local_slot(i), True)
                    self.stack.append(hi)
                    hi.wide = True
                else:
                    self.set_local(self.local_slot(i), False)
            else:
                self.set_local(self.local_slot(i), op == 0x22)
        elif op == 0x23:                                # global.get
            self.emit("CONST", self.tr.global_address(body.u32()))
            self.emit("LOAD4")
            self.push_vm()
        elif op == 0x24:                                # global.set
            g = body.u32()
            if g == self.tr.stack_global:
                # the C stack ends where the module's data does: stop there, not in it
                self.settle()
                ok = Label()
                self.load_slot(self.temp(len(self.stack) - 1))
                self.emit("CONST", self.tr.stack_low)
                self.cond_branch("GEU", ok)
                self.trap(TEXT_STACK)
                self.mark(ok)
            val = self.stack.pop()
            self.push("const", self.tr.global_address(g))
            self.stack.append(val)
            if val.kind == "temp":               # its slot belongs to the height below
                val.kind = "local"
                val.value = self.temp(len(self.stack) - 2)
            self.store("STORE4", 0)
        elif op in LOADS:
            body.u32()
            vmop, ext = LOADS[op]
            self.load(vmop, ext, body.u32())
        elif op in STORES:
            body.u32()
            self.store(STORES[op], body.u32())
        elif op == 0x3F:                                # memory.size
            body.byte()
            self.push("const", self.tr.memory_pages)
        elif op == 0x40:
            self.refuse("memory.grow")
        elif op == 0x41:                                # i32.const
            self.push("const", body.s32() & 0xFFFFFFFF)
        elif op == 0x43:                                # f32.const
            self.push("const", body.f32())
        elif op == 0x45:                                # i32.eqz
            self.push("const", 0)
            self.compare("EQ")
        elif op in INT_COMPARES:
            self.compare(INT_COMPARES[op])
        elif op in FLT_COMPARES:
            self.compare(FLT_COMPARES[op])
        elif op in INT_BINOPS:
            self.binop(INT_BINOPS[op])
        elif op in FLT_BINOPS:
            self.binop(FLT_BINOPS[op])
        elif op in (0x77, 0x78):
            self.rotate(op == 0x77)
        elif op in (0x67, 0x68, 0x69):
            self.bit_count(op)
        elif op == 0x8B:                                # f32.abs
            self.push("const", 0x7FFFFFFF)
            self.binop("BAND")
        elif op == 0x8C:                                # f32.neg
            self.unop("NEGF")
        elif op in FLOAT_SYSCALLS:
            fname = FLOAT_SYSCALLS[op]
            number = self.tr.syscall_number(fname, self.name, "f32." + fname[:-1])
            self.call_syscall(number, 1, True)
        elif op in (0x96, 0x97):
            self.minmax(op == 0x96)
        elif op == 0x98:
            self.copysign()
        elif op == 0xA8:                                # i32.trunc_f32_s
            self.unop("CVFI")
        elif op == 0xA9:
            self.trunc_unsigned()
        elif op == 0xB2:                                # f32.convert_i32_s
            self.unop("CVIF")
        elif op == 0xB3:
            self.convert_unsigned()
        elif op in (0xBC, 0xBE):                        # reinterpretations: same bits
            pass
        elif op in (0xC0, 0xC1):
            self.unop("SEX8" if op == 0xC0 else "SEX16")
        elif op == 0xFC:
            sub = body.u32()
            if sub == 0:
                self.unop("CVFI")
            elif sub == 1:
                self.trunc_unsigned()
            elif sub in (2, 3):
                self.refuse("a double")
            elif 4 <= sub <= 7:
                self.refuse("a 64-bit integer")
            else:
                self.refuse("the bulk-memory instruction 0xFC %d" % sub)
        elif op in WIDE_MOVES:
            self.wide_move(op, body)
        elif op in I64_OPS:
            self.refuse("a 64-bit integer")
        elif op in F64_OPS:
            self.refuse("a double")
        else:
            self.refuse("the instruction 0x%02x" % op)

def skip_immediates(op, r):
    if op in (0x02, 0x03, 0x04):
        r.s32()
    elif op in (0x0C, 0x0D, 0x10, 0x20, 0x21, 0x22, 0x23, 0x24):
        r.u32()
    elif op == 0x0E:
        for _ in range(r.u32() + 1):
            r.u32()
    elif op == 0x11:
        r.u32(); r.u32()
    elif op == 0x1C:
        for _ in range(r.u32()):
            r.byte()
    elif 0x28 <= op <= 0x3E:
        r.u32(); r.u32()
    elif op in (0x3F, 0x40):
        r.byte()
    elif op == 0x41:
        r.s32()
    elif op == 0x42:
        r.s64()
    elif op == 0x43:
        r.bytes(4)
    elif op == 0x44:
        r.bytes(8)
    elif op == 0xFC:
        sub = r.u32()
        if sub in (8,):
            r.u32(); r.byte()
        elif sub == 9:
            r.u32()
        elif sub in (10,):
            r.byte(); r.byte()
        elif sub == 11:
            r.byte()


# [SECTION] the whole module

class Translator:
    def __init__(self, module, syscalls, entry="vmMain"):
        self.module = module
        self.syscalls = syscalls
        self.entry = entry
        self.memory_pages = module.memory_pages
        self.table_size = 0
        self.table_address = 0
        self.globals_address = 0
        self.stack_global = None
        self.stack_low = 0
        self.messages = {}       # trap text -> address
        self.named_traps = False

    def func_type(self, fidx):
        n = len(self.module.imports)
        if fidx < n:
            return self.module.types[self.module.imports[fidx][1]]
        return self.module.types[self.module.funcs[fidx - n]]

    def func_name(self, fidx):
        return self.module.names.get(fidx, "function %d" % fidx)

    def global_address(self, g):
        return self.globals_address + 4 * g

    def syscall_number(self, name, func, what=None):
        if name not in self.syscalls:
            raise Refused("function %s: %s cannot be expressed in the VM's bytecode (no system call "
                          "named %s in the numbering table)" % (func, what or ("a call to " + name), name))
        return self.syscalls[name]

    def layout_memory(self, heap_base):
        """Globals, the function table and the trap texts go below the module's data when
        the link left room there (--global-base), else after its heap base (and so after
        the C stack: the image then holds it as zeros). Texts name their function when
        there is room for that."""
        m = self.module
        self.table_size = max([off + len(f) for off, f in m.elements] + [1])
        need = 4 * len(m.globals) + 4 * self.table_size
        lowest = min([off for off, b in m.data] + [heap_base] +
                     [m.globals[m.exports[name][1]][2] for name in ("__global_base",) if name in m.exports])
        named, plain = self.trap_texts()
        size = lambda texts: sum(len(t.encode("utf-8")) + 1 for t in texts)
        if LOW_TABLES + need + size(named) <= lowest:
            base, texts = LOW_TABLES, named
        elif LOW_TABLES + need + size(plain) <= lowest:
            base, texts = LOW_TABLES, plain
        else:
            base, texts = (heap_base + 3) & ~3, named
        self.named_traps = texts is named
        self.globals_address = base
        self.table_address = base + 4 * len(m.globals)
        at = self.table_address + 4 * self.table_size
        for text in texts:
            self.messages[text] = at
            at += len(text.encode("utf-8")) + 1
        return max(heap_base, (at + 3) & ~3)

    def trap_texts(self):
        """What the trap calls say, with and without the function's name."""
        m = self.module
        nimp = len(m.imports)
        named, plain = [TEXT_BAD_POINTER], [TEXT_BAD_POINTER, TEXT_UNREACHABLE]
        if self.stack_global is not None:
            named.append(TEXT_STACK)
            plain.append(TEXT_STACK)
        for fidx in range(nimp, nimp + len(m.funcs)):
            locals_, start, end = m.bodies[fidx - nimp]
            r = Reader(m.raw, start, end)
            while not r.done():
                op = r.byte()
                if op == 0x00:
                    named.append("%s in %s" % (TEXT_UNREACHABLE, self.func_name(fidx)))
                    break
                skip_immediates(op, r)
        return named, plain

    def translate(self):
        m = self.module
        nimp = len(m.imports)
        if self.entry not in m.exports or m.exports[self.entry][0] != 0:
            raise Refused("the module does not export its entry %s" % self.entry)
        entry_index = m.exports[self.entry][1]
        if entry_index < nimp:
            raise Refused("the entry %s is an import" % self.entry)
        if "__heap_base" in m.exports:
            heap_base = m.globals[m.exports["__heap_base"][1]][2]
        else:
            heap_base = max([off + len(b) for off, b in m.data] + [0])
        # the C stack lies between the end of the data and the heap base (wasm-ld's
        # layout); a module linked with its data end exported has its bottom checked
        names = {v: k for k, v in m.global_names.items()}
        if "__stack_pointer" in names and "__data_end" in m.exports:
            self.stack_global = names["__stack_pointer"]
            self.stack_low = (m.globals[m.exports["__data_end"][1]][2] + 15) & ~15
        data_end = self.layout_memory(heap_base)

        # the entry first: instruction 0 is the module's entry
        order = [entry_index] + [i for i in range(nimp, nimp + len(m.funcs)) if i != entry_index]
        # translated in definition order (so a refusal names the innermost offender),
        # laid out with the entry first
        translated = {}
        for fidx in range(nimp, nimp + len(m.funcs)):
            locals_, start, end = m.bodies[fidx - nimp]
            ft = FunctionTranslator(self, self.func_name(fidx), self.func_type(fidx),
                                    locals_, m.raw, start, end)
            translated[fidx] = self.finish_procedure(ft, ft.run())
        code_ops = []
        func_start = {}
        for fidx in order:
            func_start[fidx] = len([x for x in code_ops if not isinstance(x, Label)])
            code_ops += translated[fidx]
        func_start["trap"] = len([x for x in code_ops if not isinstance(x, Label)])
        code_ops += self.trap_procedure()

        labels = {}
        final = []
        for item in code_ops:
            if isinstance(item, Label):
                labels[id(item)] = len(final)
            else:
                final.append(item)
        code = bytearray()
        for op, value in final:
            if isinstance(value, Label):
                value = labels[id(value)]
            elif isinstance(value, tuple):
                value = {"func": lambda: func_start[value[1]], "table": lambda: self.table_address,
                         "text": lambda: self.messages[value[1]]}[value[0]]()
            code.append(OP[op])
            if op in IMM4:
                code += struct.pack("<I", value & 0xFFFFFFFF)
            elif op in IMM1:
                if not 0 <= value <= 255:
                    raise Refused("internal: argument offset %d" % value)
                code.append(value)

        # the data region: wasm memory as it starts, then globals and the function table
        memory = bytearray(data_end)
        for off, b in m.data:
            memory[off:off + len(b)] = b
        for g, (t, mut, init) in enumerate(m.globals):
            struct.pack_into("<I", memory, self.global_address(g), init)
        table = [func_start["trap"]] * self.table_size
        for off, funcs in m.elements:
            for i, f in enumerate(funcs):
                if f < nimp:
                    raise Refused("an imported function in the function table")
                table[off + i] = func_start[f]
        for i, v in enumerate(table):
            struct.pack_into("<I", memory, self.table_address + 4 * i, v)
        for text, at in self.messages.items():
            b = text.encode("utf-8")
            memory[at:at + len(b)] = b
        initialised = max([off + len(b) for off, b in m.data] + [self.table_address + 4 * self.table_size] +
                          [at + len(t.encode("utf-8")) + 1 for t, at in self.messages.items()])
        data = bytes(memory[:(initialised + 3) & ~3])
        # room for the VM's program stack above everything the module addresses
        region = 1
        while region < data_end + STACK_RESERVE:
            region <<= 1
        if region > 1 << 30:
            raise Refused("the module's data and stacks (%d bytes) do not fit the VM's data region" % data_end)
        total = max(data_end, region // 2 - 0x8000 + 4)
        bss = total - len(data)
        header = struct.pack("<8i", VM_MAGIC_VER1, len(final), 32, len(code), 32 + len(code),
                             len(data), 0, bss)
        return header + bytes(code) + data, len(final)

    def trap_procedure(self):
        trap = self.syscall_number("__trap", "the function table", "a trap")
        text = self.message(TEXT_BAD_POINTER)
        return [("ENTER", 12), ("CONST", text), ("ARG", 8), ("CONST", (-trap - 1) & 0xFFFFFFFF), ("CALL", 0),
                ("LEAVE", 12), ("PUSH", 0), ("LEAVE", 12)]

    def message(self, text):
        """A trap text's address (placed by layout_memory), once the code is laid out."""
        assert text in self.messages, text
        return ("text", text)

    def finish_procedure(self, ft, ops):
        """Frame offsets for every slot, and the procedure's entry and exit around the body.
        Slots never live at the same time share an offset: deep recursion needs small
        frames, and unoptimised code holds every value in a wasm local of its own."""
        shares = share_slots(ops)
        args_end = 8 + 4 * ft.max_args
        if args_end - 4 > MAX_ARG_OFFSET:
            raise Refused("function %s: a call with too many arguments" % ft.name)
        ncolors = max(shares.color.values(), default=-1) + 1
        # a slot past a one-byte ARG offset is written through a scratch slot
        scratch = None
        if args_end + 4 * ncolors - 4 > MAX_ARG_OFFSET:
            scratch, args_end = args_end, args_end + 4
        frame = args_end + 4 * ncolors
        if frame > 0xFFFF:
            raise Refused("function %s: its frame of %d bytes is too large" % (ft.name, frame))

        def resolve(slot):
            kind, i = slot
            if kind == "param":
                return frame + 8 + 4 * i
            if kind == "arg":
                return 8 + 4 * i
            return args_end + 4 * shares.color[slot]

        # only what is read before it is written needs a value on entry
        out = [("ENTER", frame)]
        for slot in shares.entry:
            kind, i = slot
            if kind in ("local", "local_hi"):
                out += [("LOCAL", resolve(slot)), ("CONST", 0), ("STORE4", 0)]
        for k, item in enumerate(ops):
            if isinstance(item, Label):
                out.append(item)
                continue
            op, value = item
            if op == "LEAVE":
                out.append(("LEAVE", frame))
            elif op in ("LOCAL_R", "LOCAL_W"):
                out.append(("LOCAL", resolve(value)))
            elif op == "STORE4" and isinstance(value, tuple):
                out.append(("STORE4", 0))
            elif op == "ARGSLOT":
                off = resolve(value)
                if k in shares.dead:
                    out.append(("POP", 0))
                elif off <= MAX_ARG_OFFSET:
                    out.append(("ARG", off))
                else:
                    out += [("ARG", scratch), ("LOCAL", off), ("LOCAL", scratch), ("LOAD4", 0), ("STORE4", 0)]
            else:
                out.append((op, value))
        out += [("PUSH", 0), ("LEAVE", frame)]
        return out


# [SECTION] sharing frame slots between procedures' temporaries
class SlotSharing:
    __slots__ = ("color", "entry", "dead")


def share_slots(ops):
    """Liveness of the frame slots of one procedure body over its jumps and branches, and
    an offset (a colour) for each, shared by slots that are never live together.
    Returns the colours, the slots live on entry and the positions of dead slot writes."""
    ids = {}
    slots = []

    def bit(slot):
        i = ids.get(slot)
        if i is None:
            i = ids[slot] = len(slots)
            slots.append(slot)
        return 1 << i

    n = len(ops)
    use = [0] * n
    dfn = [0] * n
    label_at = {}
    for k, item in enumerate(ops):
        if isinstance(item, Label):
            label_at[id(item)] = k
            continue
        op, v = item
        # argument and parameter slots have fixed offsets
        if op == "LOCAL_R" and v[0] not in FIXED_SLOTS:
            use[k] = bit(v)
        elif op == "ARGSLOT" and v[0] not in FIXED_SLOTS:
            dfn[k] = bit(v)
        elif op == "STORE4" and isinstance(v, tuple) and v[1][0] not in FIXED_SLOTS:
            dfn[k] = bit(v[1])

    # basic blocks
    starts = {0}
    for k, item in enumerate(ops):
        if isinstance(item, Label):
            starts.add(k)
        elif item[0] in BRANCHES or item[0] in ("JUMP", "LEAVE"):
            starts.add(k + 1)
    starts = sorted(x for x in starts if x < n)
    block_of = {x: b for b, x in enumerate(starts)}
    bounds = list(zip(starts, starts[1:] + [n]))
    succ = []
    for b, (s, e) in enumerate(bounds):
        last = ops[e - 1]
        nxt = [b + 1] if b + 1 < len(bounds) else []
        if isinstance(last, Label):
            succ.append(nxt)
        elif last[0] in BRANCHES:
            succ.append([block_of[label_at[id(last[1])]]] + nxt)
        elif last[0] == "JUMP":
            target = ops[e - 2][1] if e >= 2 and not isinstance(ops[e - 2], Label) else None
            if not isinstance(target, Label):
                raise Refused("internal: a computed jump")
            succ.append([block_of[label_at[id(target)]]])
        elif last[0] == "LEAVE":
            succ.append([])
        else:
            succ.append(nxt)

    gen, kill = [], []
    for s, e in bounds:
        g = kl = 0
        for k in range(e - 1, s - 1, -1):
            g = (g & ~dfn[k]) | use[k]
            kl |= dfn[k]
        gen.append(g)
        kill.append(kl)
    nb = len(bounds)
    live_in = [0] * nb
    live_out = [0] * nb
    changed = True
    while changed:
        changed = False
        for b in range(nb - 1, -1, -1):
            out = 0
            for t in succ[b]:
                out |= live_in[t]
            inn = gen[b] | (out & ~kill[b])
            if inn != live_in[b] or out != live_out[b]:
                live_in[b], live_out[b] = inn, out
                changed = True

    # interference: a slot written while others are live may not share their offset
    adj = [0] * len(slots)
    dead = set()
    for b, (s, e) in enumerate(bounds):
        live = live_out[b]
        for k in range(e - 1, s - 1, -1):
            d = dfn[k]
            if d:
                if not live & d and ops[k][0] == "ARGSLOT":
                    dead.add(k)
                else:
                    adj[d.bit_length() - 1] |= live & ~d
                live &= ~d
            live |= use[k]
    entry = live_in[0] if nb else 0
    x = entry
    while x:
        low = x & -x
        adj[low.bit_length() - 1] |= entry & ~low
        x ^= low
    for i in range(len(slots)):
        x = adj[i]
        while x:
            low = x & -x
            adj[low.bit_length() - 1] |= 1 << i
            x ^= low

    color = {}
    by_index = [0] * len(slots)
    for i, slot in enumerate(slots):
        taken = set()
        x = adj[i] & ((1 << i) - 1)       # neighbours coloured before it
        while x:
            low = x & -x
            taken.add(by_index[low.bit_length() - 1])
            x ^= low
        c = 0
        while c in taken:
            c += 1
        by_index[i] = c
        color[slot] = c
    r = SlotSharing()
    r.color = color
    r.entry = [slots[i] for i in range(len(slots)) if entry >> i & 1]
    r.dead = dead
    return r


# [SECTION] system-call tables and the command line
def read_syscalls(paths):
    """Numbering tables: "NUMBER C-declaration" lines, and "trap NAME" naming the call
    that a trap becomes."""
    table = {}
    trap = None
    for path in paths:
        with open(path) as f:
            for line in f:
                line = line.split("#", 1)[0].strip()
                if not line:
                    continue
                if line.startswith("trap "):
                    trap = line.split()[1]
                    continue
                m = re.match(r"(\d+)\s+.*?\b(\w+)\s*\(", line)
                if not m:
                    raise Refused("%s: bad line: %s" % (path, line))
                table[m.group(2)] = int(m.group(1))
    if trap is not None:
        if trap not in table:
            raise Refused("the trap call %s is not in the table" % trap)
        table["__trap"] = table[trap]
    return table


def translate_file(wasm_path, syscall_paths, entry="vmMain"):
    with open(wasm_path, "rb") as f:
        raw = f.read()
    m = read_module(raw)
    m.raw = raw
    return Translator(m, read_syscalls(syscall_paths), entry).translate()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("wasm")
    ap.add_argument("-o", "--output", required=True)
    ap.add_argument("-s", "--syscalls", action="append", default=[],
                    help="system-call numbering table (number name per line)")
    ap.add_argument("--entry", default="vmMain")
    args = ap.parse_args()
    try:
        image, count = translate_file(args.wasm, args.syscalls, args.entry)
    except Refused as e:
        print("wasm2yvm: %s: %s" % (args.wasm, e), file=sys.stderr)
        return 1
    os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
    with open(args.output, "wb") as f:
        f.write(image)
    return 0


if __name__ == "__main__":
    sys.exit(main())
