#!/usr/bin/env python3
"""Hostile bytecode programs for the sandbox tests, as assembler text for
tools/yvmasm.py.

Each program takes a module-chosen address (vmMain's argument), carries it
through memory and the register cache of the compilers, and uses it as a load,
store and block-copy address. A pointer comes from the argument, a global, a
frame word, a computed global address, a pointer to a pointer, arithmetic, a
call's result or a system call's result; it is used by loads and stores of
every width (integer and float values, sign extensions) and by block copies
whose ranges straddle the region's end; between the pointer and its use lie
jump targets (a branch join, a loop head; the pointer is then in a frame
word, since the checker allows no operand-stack values across a jump), calls, a system call that rewrites
the frame word holding the pointer, a fused update of that word, or enough
values to spill the pointer out of the registers. The addresses lie at the
region's end minus 1..4, at the end, at 0x7fffffff, 0x80000000, -1..-4, far
past the end, or safely inside.

The region is 64 KB (the data stay below 32 KB); odd seeds add a bss that
makes it 256 KB, with room for a program stack above the data, where the x86-64
compiler keeps a procedure's frame words in registers. Every program writes one
expectation line for the sandbox test:
  ";! case 0 <address> same"     (inside the region: every back end runs it)
  ";! case 0 <address> masked"   (compiled code may stop with the data error
                                  while it tests addresses; when it masks
                                  them it must end as the interpreter does)

Usage: vmhostile.py seed out.asm
       vmhostile.py --count n --out dir   (hostile000.asm ... with seeds 0 .. n-1)
"""
import os
import random
import struct
import sys

SMALL, LARGE = 0x10000, 0x40000   # the region's size without and with the bss
INSIDE = [0, 4, 0x101, 0x202, 0x1000, 0x4003, 0x7FF0]
# values a bounded string copy of 4 bytes writes into a frame word (no byte is 0)
COPIED = [0x7FFFFFFF, -1, -4, 0x01010101, 0x0101FFFF, 0x01020304]
GLOBALS = 32                  # words of the global area
FRAME = 96
ARGS = FRAME + 8              # vmMain's call number; its address argument follows
P0, P1, ACC, CNT, W, SPARE = 24, 28, 32, 36, 40, 44


def fbits(x):
    return struct.unpack("<i", struct.pack("<f", x))[0]


class Generator:
    def __init__(self, seed, end):
        self.end = end
        self.r = random.Random(seed)
        # a second stream picks a load's shape, so the programs of a seed keep their other choices
        self.shape = random.Random(seed + 0x10000)
        self.lines = []
        self.labels = 0
        self.slots = list(range(1, GLOBALS))  # global words free for pointers
        self.r.shuffle(self.slots)
        self.hostile = False  # a value outside the region reaches an address

    def out(self, *texts):
        self.lines.extend(texts)

    def label(self):
        self.labels += 1
        return "H%d" % self.labels

    def slot(self):
        return "g+%d" % (4 * self.slots.pop())

    # -- where the pointer comes from ---------------------------------------
    def pointer(self, kind, offset):
        """Pushes the pointer; setup code (stores of it) comes first."""
        arg = ["local %d" % (ARGS + 4), "load4"]
        if offset:
            arg += ["const %d" % offset, "add"]
        if kind == "arg":
            return arg
        if kind == "global":
            g = self.slot()
            self.out("const " + g, *arg)
            self.out("store4")
            return ["const " + g, "load4"]
        if kind == "frame":
            self.out("local %d" % P1, *arg)
            self.out("store4")
            return ["local %d" % P1, "load4"]
        if kind == "computed":
            g = self.slot()
            self.out("const " + g, *arg)
            self.out("store4")
            return ["const g", "const %s" % g[2:], "add", "load4"]
        if kind == "double":
            g, h = self.slot(), self.slot()
            self.out("const " + h, *arg)
            self.out("store4", "const " + g, "const " + h, "store4")
            return ["const " + g, "load4", "load4"]
        if kind == "call":
            return arg + ["arg 8", "call ident"]
        # a system call's result: 0 * 3 + address
        return ["const 0", "arg 8"] + arg + ["arg 12", "syscall 0"]

    # -- what uses it ---------------------------------------------------------
    def accumulate(self, value):
        self.out("local %d" % ACC, "local %d" % ACC, "load4", *value)
        self.out("bxor", "store4")

    def use(self, p, kind):
        r = self.r
        if kind in ("load4", "loadf") and self.shape.random() < 0.5:
            # the loaded word goes to a frame word, alone or added to a value (a float one
            # may be a product of two frame words)
            square = ["constf 1.5", "arg %d" % SPARE] + ["local %d" % SPARE, "load4"] * 2 + ["mulf"]
            before, add = self.shape.choice([([], []), (["local %d" % CNT, "load4"], ["add"])]) if kind == "load4" \
                else (self.shape.choice([["constf 0.5"], square]), ["addf"])
            self.out(*before, *p, "load4", *add, "arg %d" % SPARE)
            self.accumulate(["local %d" % SPARE, "load4"] + (["cvfi"] if kind == "loadf" else []))
        elif kind in ("load1", "load2", "load4"):
            v = p + [kind]
            if kind != "load4" and r.random() < 0.5:
                v.append("sex8" if kind == "load1" else "sex16")
            self.accumulate(v)
        elif kind == "loadf":
            self.accumulate(p + ["load4", "constf 0.5", "mulf", "cvfi"])
        elif kind in ("store1", "store2", "store4"):
            value = r.choice([["const %d" % r.randint(-0x80000000, 0x7FFFFFFF)],
                              ["local %d" % CNT, "load4", "const 0x5a5a", "bxor"],
                              ["local %d" % ACC, "load4"]])
            self.out(*p, *value)
            self.out(kind)
        elif kind == "storef":
            self.out(*p, "constf %r" % (r.randint(-64, 64) / 4.0), "constf 1.25", "addf", "store4")
        elif kind == "storeself":
            self.out(*p, *p)
            self.out("store4")
        elif kind == "copyto":
            self.out(*p, "const g+%d" % (4 * r.randrange(8)), "block_copy %d" % r.choice([4, 8, 12, 64, 256]))
        else:  # copyfrom
            self.out("const s", *p)
            self.out("block_copy %d" % r.choice([4, 8, 12, 64, 256]))

    # -- what lies between ------------------------------------------------------
    def parked(self, word, p, uses, between):
        """The pointer stored in a frame word, used from it before and after between."""
        self.out("local %d" % word, *p)
        self.out("store4")
        self.use(["local %d" % word, "load4"], uses[0])
        self.out(*between)
        for kind in uses[1:] or uses:
            self.use(["local %d" % word, "load4"], kind)

    def episode(self, address):
        r = self.r
        source = r.choice(["arg", "global", "frame", "computed", "double", "call", "syscall"])
        offset = r.choice([0, 0, 0, 1, -1, 4, -4])
        uses = [r.choice(["load1", "load2", "load4", "loadf", "store1", "store2", "store4", "store4",
                          "storef", "storeself", "copyto", "copyfrom"]) for _ in range(r.randint(1, 3))]
        context = r.choice(["plain", "plain", "join", "loop", "call", "rewrite", "fused", "spill", "spill"])
        p = self.pointer(source, offset)
        if not 0 <= address + offset < self.end - 1024:
            self.hostile = True
        if context == "join":
            # the pointer parked in a frame word, used on both sides of a branch join
            # (the checker allows no operand-stack values across a jump)
            done = self.label()
            self.parked(P1, p, uses, ["local %d" % CNT, "load4", "const 0", "ne " + done,
                                      "local %d" % SPARE, "const 3", "store4", done + ":"])
        elif context == "loop":
            # the pointer parked in a frame word, used at a loop head
            top = self.label()
            self.out("local %d" % P0, *p)
            self.out("store4", "local %d" % CNT, "const 3", "store4", top + ":")
            for kind in uses:
                self.use(["local %d" % P0, "load4"], kind)
            self.out("local %d" % CNT, "local %d" % CNT, "load4", "const 1", "sub", "store4")
            self.out("local %d" % CNT, "load4", "const 0", "gti " + top)
        elif context == "call":
            self.parked(P0, p, uses, ["local %d" % CNT, "load4", "arg 8", "local %d" % SPARE, "call ident",
                                      "store4"])
        elif context == "rewrite":
            # a system call rewrites the frame word that held a tested pointer
            self.hostile = True
            self.parked(W, p, uses, ["local %d" % W, "arg 8", "const c%d" % r.randrange(len(COPIED)), "arg 12",
                                     "const 4", "arg 16", "syscall 102", "pop"])
        elif context == "fused":
            # the frame word updated in place between two uses
            self.hostile = True  # the step may leave the region
            self.parked(P0, p, uses, ["local %d" % P0, "local %d" % P0, "load4",
                                      "const %d" % r.choice([1, 4, -4, self.end]), r.choice(["add", "sub", "bor"]),
                                      "store4"])
        elif context == "spill":
            # enough values on the operand stack to push the pointer out of the registers
            n = r.randint(6, 10)
            first = r.random() < 0.5
            self.out(*p if first else ["local %d" % ACC])
            for k in range(n):
                self.out("local %d" % CNT, "load4", "const %d" % (k + 1), "add")
            if not first:
                self.out(*p, "const 0x%x" % r.randrange(1 << 16), r.choice(["store1", "store2", "store4"]))
            for _ in range(n - 1):
                self.out("bxor")
            self.out(r.choice(["store1", "store2", "store4"]) if first else "store4")
            for kind in uses[1:]:
                self.use(p, kind)
        else:
            for kind in uses:
                self.use(p, kind)

    def program(self, address):
        r = self.r
        self.out("proc main %d" % FRAME)
        self.out("local %d" % ACC, "const 0", "store4", "local %d" % CNT, "const 2", "store4")
        self.out("local %d" % SPARE, "const 0", "store4")
        for _ in range(r.randint(2, 4)):
            self.episode(address)
        self.out("local %d" % ACC, "load4", "ret", "endp")
        self.out("proc ident 16", "local 24", "load4", "ret", "endp")
        code = self.lines
        self.lines = []
        self.out(".data", "g:")
        for _ in range(GLOBALS):
            self.out(".word %d" % r.randint(0, 0x3FFF))
        self.out("s:", ".space 512")
        for k, v in enumerate(COPIED):
            b = struct.pack("<i", v)
            self.out("c%d: .byte %s" % (k, ", ".join(str(x) for x in b + b"\0")))
        if self.end == LARGE:
            self.out(".bss", ".space 0x20000")
        self.out(".code")
        kind = "masked" if self.hostile else "same"
        text = "\n".join(self.lines + code)
        return text + "\n;! case 0 %d %s\n" % (address, kind)


def make(seed):
    end = LARGE if seed % 2 else SMALL
    hostile = [end - 1, end - 2, end - 3, end - 4, end, end + 4, 0x100000, 0x7FFFFFFF,
               0x80000000, -1, -2, -3, -4, -0x10000]
    r = random.Random(seed * 7919 + 1)
    address = r.choice(INSIDE) if r.random() < 0.25 else r.choice(hostile)
    if address >= 0x80000000:
        address -= 1 << 32
    return Generator(seed, end).program(address)


def main(argv):
    if len(argv) == 4 and argv[0] == "--count" and argv[2] == "--out":
        os.makedirs(argv[3], exist_ok=True)
        for seed in range(int(argv[1])):
            with open(os.path.join(argv[3], "hostile%03d.asm" % seed), "w") as f:
                f.write(make(seed))
        return
    if len(argv) == 2:
        with open(argv[1], "w") as f:
            f.write(make(int(argv[0])))
        return
    sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
