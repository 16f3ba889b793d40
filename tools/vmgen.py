#!/usr/bin/env python3
"""Random verified bytecode programs, as assembler text for tools/yvmasm.py.

Each program is a module whose vmMain runs a few generated procedures over
integer, float and memory operations: expressions of every arithmetic opcode
(division by 0 and by -1 included), loads and stores of all widths, fused local
updates, branches, bounded loops, switch-style computed jumps, direct and
computed calls, recursion, deep frames, system calls (plain, computed, nested
calls back into the module that run a procedure there, the bounded string copy
and the math calls) and block copies, conversions of large integers to floats.
Call number 3 makes a computed jump or call to an arbitrary target (a marked
record of any procedure, a procedure entry, a system call, past the code): the
back ends must agree on whether it runs to its end, and on its result.
The programs pass verification by construction; they are meant for comparing
the interpreter with the compiler, so nothing in them depends on the program
stack's contents; NaNs appear only as a compared constant.

System calls a program makes (the test's dispatcher implements them):
  0  arg1 * 3 + arg2           1  log arg1, return the log's length
  2  call the module again with call number 7 and arg1 (which runs a procedure
     and returns its result * 2 + 1)
  102 bounded string copy      103 sine  104 cosine  106 square root (floats)

Usage: vmgen.py seed out.asm
       vmgen.py --count n --out dir     (gen000.asm ... with seeds 0 .. n-1)
       vmgen.py --list dir              (writes dir/images.txt: the .yvm files)
"""
import os
import random
import struct
import sys

GLOBAL_WORDS = 64           # the global area the program reads and writes
MAX_ARGS = 4                # outgoing arguments a procedure passes
SPECIALS = [0, 1, -1, 2, 7, 31, 32, 255, 256, 65535, -65536, 0x7FFFFFFF, -0x80000000]
INT_BINARY = ["add", "sub", "muli", "mulu", "band", "bor", "bxor", "lsh", "rshi", "rshu",
              "divi", "divu", "modi", "modu"]
INT_BRANCH = ["eq", "ne", "lti", "lei", "gti", "gei", "ltu", "leu", "gtu", "geu"]
FLOAT_BRANCH = ["eqf", "nef", "ltf", "lef", "gtf", "gef"]


def fbits(x):
    return struct.unpack("<i", struct.pack("<f", x))[0]


class Proc:
    def __init__(self, name, nargs, nlocals, nfloats, pad=0):
        self.name = name
        self.nargs = nargs
        self.locals_base = 8 + 4 * MAX_ARGS + pad  # a deep frame keeps its locals high
        self.nlocals = nlocals   # integer locals a statement may use (loops reserve the last)
        self.layout = nlocals    # integer locals in the frame
        self.nfloats = nfloats
        self.frame = self.locals_base + 4 * (nlocals + nfloats) + 8  # + two temporaries

    def local(self, i):
        return self.locals_base + 4 * i

    def flocal(self, i):
        return self.locals_base + 4 * (self.layout + i)

    def temp(self):
        return self.frame - 8

    def arg(self, i):
        return self.frame + 8 + 4 * i


class Generator:
    def __init__(self, seed):
        self.r = random.Random(seed)
        self.lines = []
        self.label_count = 0
        self.tables = []  # (label, [case labels])
        self.placed = []  # labels of records inside procedures

    def out(self, text):
        self.lines.append(text)

    def label(self):
        self.label_count += 1
        return "L%d" % self.label_count

    def code_label(self):
        """A label placed in the code: a candidate target of the wild transfers."""
        name = self.label()
        self.placed.append(name)
        return name

    # -- expressions ----------------------------------------------------------
    def const(self):
        r = self.r
        choice = r.random()
        if choice < 0.3:
            return r.choice(SPECIALS)
        if choice < 0.7:
            return r.randint(-20, 20)
        return r.randint(-0x80000000, 0x7FFFFFFF)

    def global_address(self, width):
        return "g+%d" % (self.r.randrange(0, GLOBAL_WORDS * 4 - 4) // width * width)

    def int_leaf(self, proc):
        r = self.r
        k = r.randrange(6)
        if k == 0:
            self.out("const %d" % self.const())
        elif k in (1, 2):
            self.out("local %d" % proc.local(r.randrange(proc.nlocals)))
            self.out("load4")
        elif k == 3 and proc.nargs:
            self.out("local %d" % proc.arg(r.randrange(proc.nargs)))
            self.out("load4")
        else:
            width = r.choice([1, 2, 4])
            self.out("const %s" % self.global_address(width))
            self.out("load%d" % width)
            if width < 4 and r.random() < 0.4:
                self.out(r.choice(["sex8", "sex16"]))

    def int_expr(self, proc, depth):
        r = self.r
        if depth <= 0 or r.random() < 0.25:
            self.int_leaf(proc)
            return
        k = r.random()
        if k < 0.12:
            self.int_expr(proc, depth - 1)
            self.out(r.choice(["negi", "bcom", "sex8", "sex16"]))
        elif k < 0.2:
            # a computed address inside the globals, loaded with any width
            width = r.choice([1, 2, 4])
            self.int_expr(proc, depth - 1)
            self.out("const %d" % (GLOBAL_WORDS * 4 - 4))
            self.out("band")
            self.out("const g")
            self.out("add")
            self.out("load%d" % width)
        elif k < 0.26:
            self.float_expr(proc, depth - 1)
            self.out("cvfi")
        elif k < 0.3:
            # a large integer through a float and back: single precision rounds it
            self.int_expr(proc, depth - 1)
            self.out("cvif")
            if r.random() < 0.5:
                self.out("constf %r" % r.choice([1.0, -1.0, 0.5, 3.0]))
                self.out(r.choice(["addf", "subf", "mulf"]))
            self.out("cvfi")
        elif k < 0.6:
            self.int_expr(proc, depth - 1)
            self.out("const %d" % self.const())
            self.out(r.choice(INT_BINARY))
        else:
            self.int_expr(proc, depth - 1)
            self.int_expr(proc, depth - 1)
            self.out(r.choice(INT_BINARY))

    def float_expr(self, proc, depth):
        """Bounded floats: no infinities, so never a NaN."""
        r = self.r
        if depth <= 0 or r.random() < 0.3:
            k = r.randrange(3)
            if k == 0:
                self.out("constf %r" % (r.randint(-400, 400) / 4.0))
            elif k == 1:
                self.out("local %d" % proc.local(r.randrange(proc.nlocals)))
                self.out("load4")
                self.out("const 1023")
                self.out("band")
                self.out("cvif")
            else:
                self.out("local %d" % proc.flocal(r.randrange(proc.nfloats)))
                self.out("load4")
            return
        k = r.random()
        if k < 0.15:
            self.float_expr(proc, depth - 1)
            self.out("negf")
        elif k < 0.3:
            self.float_expr(proc, depth - 1)
            self.out("constf %r" % r.choice([0.5, 2.0, -3.0, 4.0, 10.0]))
            self.out("divf")
        elif k < 0.6:
            self.float_expr(proc, depth - 1)
            self.out("constf %r" % (r.randint(-40, 40) / 8.0))
            self.out(r.choice(["addf", "subf", "mulf"]))
        else:
            self.float_expr(proc, depth - 1)
            self.float_expr(proc, depth - 1)
            self.out(r.choice(["addf", "subf"]))

    # -- statements -------------------------------------------------------------
    def store_float_local(self, proc):
        """A float local, kept small so that products stay finite."""
        self.out("local %d" % proc.flocal(self.r.randrange(proc.nfloats)))
        self.float_expr(proc, 2)
        self.out("constf 1000.0")
        self.out("divf")
        self.out("store4")

    def statement(self, proc, procs, depth, loops):
        r = self.r
        k = r.randrange(22)
        if k <= 3:
            self.out("local %d" % proc.local(r.randrange(proc.nlocals)))
            self.int_expr(proc, 3)
            self.out(r.choice(["store4", "store4", "store2", "store1"]))
        elif k == 4:
            width = r.choice([1, 2, 4])
            self.out("const %s" % self.global_address(width))
            self.int_expr(proc, 3)
            self.out("store%d" % width)
        elif k == 5:
            # a computed global address
            width = r.choice([1, 2, 4])
            self.int_expr(proc, 2)
            self.out("const %d" % (GLOBAL_WORDS * 4 - 4))
            self.out("band")
            self.out("const g")
            self.out("add")
            self.int_expr(proc, 2)
            self.out("store%d" % width)
        elif k == 6:
            # the fused in-place forms
            x = proc.local(r.randrange(proc.nlocals))
            self.out("local %d" % x)
            self.out("local %d" % x)
            self.out("load4")
            if r.random() < 0.2:
                self.out("store4")
                return
            self.out("const %d" % self.const())
            self.out(r.choice(["add", "sub", "band", "bor"]))
            self.out("store4")
        elif k == 7:
            self.store_float_local(proc)
        elif k == 8:
            # a float straight into a global
            self.out("const %s" % self.global_address(4))
            self.float_expr(proc, 2)
            self.out("store4")
        elif k in (9, 10) and depth > 0:
            self.branch(proc, procs, depth, loops)
        elif k == 11 and depth > 0 and loops < 2:
            self.loop(proc, procs, depth, loops)
        elif k == 12 and depth > 0:
            self.switch(proc, procs, depth, loops)
        elif k in (13, 14) and loops == 0:
            self.call(proc, procs)
        elif k == 15:
            self.syscall(proc)
        elif k == 16:
            self.block_copy()
        elif k == 17:
            self.string_copy(proc, loops == 0)
        elif k == 18:
            self.math_call(proc)
        elif k == 19:
            self.out(r.choice(["break", "ignore"]))
        elif k == 20:
            # a local reached by address arithmetic on another local's address
            target = r.randrange(proc.nlocals)
            if r.random() < 0.5:
                self.out("local %d" % proc.local(0))
                self.out("const %d" % (4 * target))
                self.out("add")
                self.int_expr(proc, 2)
                self.out("store4")
            else:
                self.out("const %s" % self.global_address(4))
                self.out("local %d" % proc.local(0))
                self.out("const %d" % (4 * target))
                self.out("add")
                self.out("load4")
                self.out("store4")
        else:
            self.out("const %s" % self.global_address(4))
            self.out("local %d" % proc.local(r.randrange(proc.nlocals)))
            self.out("load4")
            self.out("store4")

    def block(self, proc, procs, depth, loops, n):
        for _ in range(n):
            self.statement(proc, procs, depth - 1, loops)

    def branch(self, proc, procs, depth, loops):
        r = self.r
        taken, end = self.code_label(), self.code_label()
        if r.random() < 0.3:
            self.float_expr(proc, 2)
            if r.random() < 0.2:
                self.out("constf nan")  # an unordered pair
            else:
                self.float_expr(proc, 2)
            self.out("%s %s" % (r.choice(FLOAT_BRANCH), taken))
        else:
            self.int_expr(proc, 2)
            if r.random() < 0.5:
                self.out("const %d" % self.const())
            else:
                self.int_expr(proc, 2)
            self.out("%s %s" % (r.choice(INT_BRANCH), taken))
        self.block(proc, procs, depth, loops, r.randint(0, 3))
        self.out("jump %s" % end)
        self.out("%s:" % taken)
        self.block(proc, procs, depth, loops, r.randint(0, 3))
        self.out("%s:" % end)

    def loop(self, proc, procs, depth, loops):
        r = self.r
        if proc.nlocals < 2:
            return
        counter = proc.local(proc.nlocals - 1)
        top, end = self.label(), self.label()
        self.out("local %d" % counter)
        self.out("const %d" % r.randint(0, 6))
        self.out("store4")
        self.out("%s:" % top)
        self.out("local %d" % counter)
        self.out("load4")
        self.out("const 0")
        self.out("lei %s" % end)
        # the body may not write the counter
        proc.nlocals -= 1
        self.block(proc, procs, depth, loops + 1, r.randint(1, 3))
        proc.nlocals += 1
        self.out("local %d" % counter)
        self.out("local %d" % counter)
        self.out("load4")
        self.out("const 1")
        self.out("sub")
        self.out("store4")
        self.out("jump %s" % top)
        self.out("%s:" % end)

    def switch(self, proc, procs, depth, loops):
        r = self.r
        cases = [self.code_label() for _ in range(4)]
        end = self.code_label()
        table = "T%d" % len(self.tables)
        self.tables.append((table, cases))
        self.int_expr(proc, 2)
        self.out("const 3")
        self.out("band")
        self.out("const 2")
        self.out("lsh")
        self.out("const %s" % table)
        self.out("add")
        self.out("load4")
        self.out("jump")
        for case in cases:
            self.out("%s:" % case)
            self.block(proc, procs, depth, loops, r.randint(0, 2))
            self.out("jump %s" % end)
        self.out("%s:" % end)

    def pass_arguments(self, proc, n):
        for i in range(n):
            self.int_expr(proc, 2)
            self.out("arg %d" % (8 + 4 * i))

    def call(self, proc, procs):
        r = self.r
        callees = [p for p in procs if p.index > proc.index]
        if not callees:
            return
        callee = r.choice(callees)
        self.pass_arguments(proc, callee.nargs)
        self.out("local %d" % proc.local(r.randrange(proc.nlocals)))
        if r.random() < 0.3:
            # computed call through a frame word
            self.out("local %d" % proc.temp())
            self.out("const %s" % callee.name)
            self.out("store4")
            self.out("local %d" % proc.temp())
            self.out("load4")
            self.out("call")
        else:
            self.out("call %s" % callee.name)
        self.out("store4")

    def syscall(self, proc):
        r = self.r
        # the procedure the nested call runs calls the module no deeper
        number = r.choice([0, 0, 1] if proc.name == "leaf" else [0, 0, 1, 2])
        self.pass_arguments(proc, 2)
        self.out("local %d" % proc.local(r.randrange(proc.nlocals)))
        if r.random() < 0.3:
            # computed: the target from a frame word
            self.out("local %d" % proc.temp())
            self.out("const %d" % (-number - 1))
            self.out("store4")
            self.out("local %d" % proc.temp())
            self.out("load4")
            self.out("call")
        else:
            self.out("syscall %d" % number)
        self.out("store4")

    def block_copy(self):
        r = self.r
        n = r.randint(1, 40)
        src = r.randrange(0, GLOBAL_WORDS * 4 - n)
        dst = r.randrange(0, GLOBAL_WORDS * 4 - n)
        self.out("const g+%d" % dst)
        self.out("const g+%d" % src)
        self.out("block_copy %d" % n)

    def string_copy(self, proc, into_locals):
        r = self.r
        if into_locals and r.random() < 0.4:
            # into the frame: the copy rewrites integer locals
            n = r.randint(0, 4 * proc.layout)
            self.out("local %d" % proc.local(0))
        else:
            n = r.randint(0, 24)
            self.out("const s+%d" % r.randrange(0, GLOBAL_WORDS * 4 - 32))
        self.out("arg 8")
        self.out("const str%d" % r.randrange(3))
        self.out("arg 12")
        self.out("const %d" % n)
        self.out("arg 16")
        self.out("syscall 102")
        self.out("pop")

    def math_call(self, proc):
        r = self.r
        self.out("constf %r" % (r.randint(0, 4000) / 16.0))
        self.out("arg 8")
        self.out("local %d" % proc.flocal(r.randrange(proc.nfloats)))
        self.out("syscall %d" % r.choice([103, 104, 106]))
        self.out("store4")

    # -- procedures and the program ---------------------------------------------
    def procedure(self, proc, procs):
        self.out("proc %s %d" % (proc.name, proc.frame))
        for i in range(proc.nlocals):
            self.out("local %d" % proc.local(i))
            self.out("const %d" % self.const())
            self.out("store4")
        for i in range(proc.nfloats):
            self.out("local %d" % proc.flocal(i))
            self.out("constf %r" % (self.r.randint(-100, 100) / 8.0))
            self.out("store4")
        self.block(proc, procs, 3, 0, self.r.randint(4, 12))
        self.result(proc)
        self.out("endp")

    def result(self, proc):
        # the locals folded into one value
        self.out("local %d" % proc.local(0))
        self.out("load4")
        for i in range(1, proc.nlocals):
            self.out("local %d" % proc.local(i))
            self.out("load4")
            self.out("bxor")
            self.out("const 5")
            self.out("muli")
        self.out("ret")

    def recursion(self, proc):
        # rec(n): n <= 0 ? 1 : n + 3 * rec(n - 1)
        done = self.label()
        self.out("proc %s %d" % (proc.name, proc.frame))
        self.out("local %d" % proc.arg(0))
        self.out("load4")
        self.out("const 0")
        self.out("lei %s" % done)
        self.out("local %d" % proc.arg(0))
        self.out("load4")
        self.out("const 1")
        self.out("sub")
        self.out("arg 8")
        self.out("local %d" % proc.arg(0))
        self.out("load4")
        self.out("call %s" % proc.name)
        self.out("const 3")
        self.out("muli")
        self.out("add")
        self.out("ret")
        self.out("%s:" % done)
        self.out("const 1")
        self.out("ret")
        self.out("endp")

    def program(self):
        r = self.r
        count = r.randint(2, 5)
        procs = []
        for i in range(count):
            p = Proc("p%d" % i, r.randint(0, MAX_ARGS), r.randint(1, 6), r.randint(1, 3))
            p.index = i + 1
            procs.append(p)
        if r.random() < 0.5:
            # one deep frame: its locals lie tens of KB above programStack
            deep = procs[r.randrange(count)]
            deep.locals_base += r.choice([2000, 20000, 30000])
            deep.frame = deep.locals_base + 4 * (deep.nlocals + deep.nfloats) + 8
        main = Proc("main", 2, 4, 2)
        main.index = 0
        rec = Proc("rec", 1, 1, 1)
        rec.index = 100
        leaf = Proc("leaf", 1, 3, 1)
        leaf.index = 101

        # vmMain(callNumber, arg): call number 7 is the nested call of system call 2
        normal = self.label()
        self.out("proc main %d" % main.frame)
        wild = self.label()
        self.out("local %d" % main.arg(0))
        self.out("load4")
        self.out("const 7")
        self.out("ne %s" % normal)
        # the call a system call makes: a procedure runs in the nested call
        self.out("local %d" % main.arg(1))
        self.out("load4")
        self.out("arg 8")
        self.out("call leaf")
        self.out("const 2")
        self.out("muli")
        self.out("const 1")
        self.out("add")
        self.out("ret")
        self.out("%s:" % normal)
        self.out("local %d" % main.arg(0))
        self.out("load4")
        self.out("const 3")
        self.out("eq %s" % wild)
        normal = self.label()
        self.out("jump %s" % normal)
        self.out("%s:" % wild)
        self.wild_at = len(self.lines)  # the transfer is written once the labels are known
        self.out("%s:" % normal)
        for i in range(main.nlocals):
            self.out("local %d" % main.local(i))
            self.out("const %d" % self.const())
            self.out("store4")
        for i in range(main.nfloats):
            self.out("local %d" % main.flocal(i))
            self.out("constf 1.5")
            self.out("store4")
        for p in procs:
            self.pass_arguments(main, p.nargs)
            self.out("local %d" % main.local(r.randrange(main.nlocals)))
            self.out("call %s" % p.name)
            self.out("store4")
        self.out("const %d" % r.randint(0, 9))
        self.out("arg 8")
        self.out("local %d" % main.local(0))
        self.out("call rec")
        self.out("store4")
        self.block(main, procs, 2, 0, r.randint(2, 6))
        self.result(main)
        self.out("endp")
        for p in procs:
            self.procedure(p, procs)
        self.recursion(rec)
        self.procedure(leaf, [])
        self.out("code_end:")

        # call number 3: one computed transfer to a target of any kind
        targets = self.placed + [p.name for p in procs] + ["leaf", "code_end", "-1", "-3",
                                                           "0x7fffffff", "0x01000000"]
        target = r.choice(targets)
        kind = r.choice(["jump", "call"])
        transfer = ["local %d" % main.temp(), "const %s" % target, "store4",
                    "local %d" % main.temp(), "load4", kind]
        if kind == "call":
            transfer.append("ret")
        else:
            transfer += ["const -2", "ret"]  # not reached: no jump comes back
        self.lines[self.wild_at:self.wild_at] = transfer

        code = self.lines
        self.lines = []
        self.out(".data")
        self.out("g:")
        for _ in range(GLOBAL_WORDS):
            self.out(".word %d" % self.const())
        self.out("s:")
        self.out(".space %d" % (GLOBAL_WORDS * 4))
        for table, cases in self.tables:
            self.out("%s: .word %s" % (table, ", ".join(cases)))
        self.out(".lit")
        for i in range(3):
            text = "".join(r.choice("abcdefgh") for _ in range(r.randint(0, 20)))
            self.out('str%d: .string "%s"' % (i, text))
        self.out(".bss")
        self.out(".space %d" % r.choice([16, 4096, 70000]))
        self.out(".code")
        return "\n".join(self.lines + code) + "\n"


def main(argv):
    if len(argv) == 2 and argv[0] == "--list":
        names = sorted(f for f in os.listdir(argv[1]) if f.endswith(".yvm"))
        with open(os.path.join(argv[1], "images.txt"), "w") as f:
            f.writelines(n + "\n" for n in names)
        return
    if len(argv) == 4 and argv[0] == "--count" and argv[2] == "--out":
        os.makedirs(argv[3], exist_ok=True)
        for seed in range(int(argv[1])):
            path = os.path.join(argv[3], "gen%03d.asm" % seed)
            text = Generator(seed).program()
            with open(path, "w") as f:
                f.write(text)
        return
    if len(argv) == 2:
        with open(argv[1], "w") as f:
            f.write(Generator(int(argv[0])).program())
        return
    sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
