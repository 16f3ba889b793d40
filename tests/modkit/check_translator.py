#!/usr/bin/env python3
"""Checks the wasm-to-bytecode translator without the engine: images run by the
reference runner (which keeps the interpreter's rules) give what the same C linked
natively gives; the VM's stack limits stop what passes them with the VM's messages;
modules that use what the bytecode cannot hold are refused with the function named.
Arguments: kit folder, the test module's image, its native reference host, the
translator cases' reference host, the folder of the generated system-call header,
clang, wasm-ld."""
import math
import os
import subprocess
import sys
import tempfile

modkit, image, reference_host, cases_host, header_dir, clang, wasm_ld = sys.argv[1:8]
sys.path.insert(0, modkit)
import yvmrun as y          # noqa: E402
import wasm2yvm             # noqa: E402

failures = 0
passed = 0


def check(ok, what):
    global failures, passed
    if ok:
        passed += 1
    else:
        failures += 1
        print("FAILED: " + what)


class Trapped(Exception):
    pass


def syscall(vm, n, a):
    f = lambda i: y.i2f(a[i])
    if n == 0:
        out.append("PRINT: " + vm.cstr(a[0]))
        return 0
    if n == 1:
        raise Trapped(vm.cstr(a[0]))
    if n == 3:
        return vm.call(syscall, a[0], a[1], a[2])
    if n == 4:
        return y.s32(a[0]) + y.s32(a[1]) + y.s32(a[2])
    if n == 5:
        return y.f2i(f(0) * f(1))
    if n == 100:
        for i in range(a[2]):
            vm.st(a[0] + i, 1, a[1])
        return a[0]
    if n == 101:
        for i in range(a[2]):
            vm.st(a[0] + i, 1, vm.ld(a[1] + i, 1))
        return a[0]
    if n == 102:
        d, s, c = a[0], a[1], a[2]
        i = 0
        while i < c:
            ch = vm.ld(s + i, 1)
            vm.st(d + i, 1, ch)
            i += 1
            if ch == 0:
                break
        while i < c:
            vm.st(d + i, 1, 0)
            i += 1
        return d
    fn = {103: math.sin, 104: math.cos, 106: math.sqrt, 110: math.floor, 111: math.ceil}.get(n)
    if fn:
        return y.f2i(fn(f(0)))
    raise RuntimeError("unexpected system call %d" % n)


def run_image(img, calls):
    """Transcript of the calls: what they print, then "command result"."""
    del out[:]
    for c in calls:
        a = [v & 0xFFFFFFFF for v in c[1:]] + [0] * (4 - len(c))
        out.append("%d %d" % (c[0], img.call(syscall, c[0], *a)))
    return list(out)


def run_native(host, calls):
    argv = [host]
    for c in calls:
        argv += [str(v) for v in (list(c) + [0, 0, 0])[:4]]
    return subprocess.run(argv, capture_output=True, text=True, check=True).stdout.splitlines()


def agree(what, img, host, calls):
    mine, native = run_image(img, calls), run_native(host, calls)
    check(mine == native, what + ": image and native results differ")
    if mine != native:
        for a, b in zip(mine, native):
            print(("   " if a == b else "!! ") + "%-40s %s" % (a, b))
    return mine


out = []

# --- the test module: one of each kind of code -------------------------------
TESTMOD = [(0, 20), (1, 100), (2, 5), (3, 7), (4, 10), (5, 3), (6, 1), (7, 5), (8, 1234), (9, 77),
           (10, -100, 7), (11, 5), (12, 0x5A), (13,)]
agree("test module", y.Image(open(image, "rb").read()), reference_host, TESTMOD)

# --- the translator's cases at every optimisation -------------------------------
here = os.path.dirname(os.path.abspath(__file__))
include = [os.path.join(modkit, "include"), header_dir]
syscalls = os.path.join(modkit, "syscalls", "test.def")
C_STACK = 65536


def build(tmp, name, sources, opt, stack=C_STACK):
    """The way vorn_module() builds a module's image."""
    objs = []
    for src in sources:
        obj = os.path.join(tmp, "%s-%s%s.o" % (name, os.path.basename(src), opt))
        subprocess.run([clang, "--target=wasm32", opt, "-nostdlib", "-ffreestanding", "-fno-builtin", "-fwrapv",
                        "-fno-strict-aliasing", "-DMODKIT_WASM"] + ["-I" + i for i in include] +
                       ["-c", src, "-o", obj], check=True)
        objs.append(obj)
    wasm = os.path.join(tmp, "%s%s.wasm" % (name, opt))
    exports = ["--export=vmMain", "--export=__heap_base", "--export=__data_end", "--export=__global_base"]
    subprocess.run([wasm_ld, "--no-entry", "--allow-undefined", "--global-base=4096", "-z",
                    "stack-size=%d" % stack] + exports + objs + ["-o", wasm], check=True)
    return wasm


def opcodes(wasm_path):
    """The set of instruction opcodes in a wasm module's function bodies."""
    raw = open(wasm_path, "rb").read()
    m = wasm2yvm.read_module(raw)
    seen = set()
    for locals_, start, end in m.bodies:
        r = wasm2yvm.Reader(raw, start, end)
        while not r.done():
            op = r.byte()
            seen.add(op)
            wasm2yvm.skip_immediates(op, r)
    return seen


NAN, QNAN_NEG, ONE, TWO = 0x7FC00000, 0xFFC00001, 0x3F800000, 0x40000000
ZERO, NEG_ZERO, INF = 0, 0x80000000, 0x7F800000
FLOAT_PAIRS = [(NAN, NAN), (NAN, ONE), (ONE, NAN), (QNAN_NEG, TWO), (ONE, ONE), (ONE, TWO), (TWO, ONE),
               (ZERO, NEG_ZERO), (INF, INF), (INF, NAN)]
BIT_VALUES = [0, 1, 2, 3, 0x80000000, 0xFFFFFFFF, 0x12345678, 0x00F00000, 0x7FFFFFFF, 0x100, 0xAAAAAAAA]
CASES = [(0, a, b) for a, b in FLOAT_PAIRS] + [(1, v) for v in BIT_VALUES] + [(2, 3000), (3, 0, 0), (4, 40)]
cases_src = os.path.join(here, "translator_cases.c")
libc = os.path.join(modkit, "libc", "modlib.c")
with tempfile.TemporaryDirectory() as tmp:
    for opt in ("-O0", "-O2", "-Os"):
        wasm = build(tmp, "cases", [cases_src, libc], opt)
        if opt != "-O0":
            # the loop and builtins become the bit-count instructions; float tests stay
            missing = {0x67: "i32.clz", 0x68: "i32.ctz", 0x69: "i32.popcnt", 0x5B: "f32.eq",
                       0x5C: "f32.ne"}.keys() - opcodes(wasm)
            check(not missing, "%s: the cases lack the instructions %s" % (opt, sorted(missing)))
        data, count = wasm2yvm.translate_file(wasm, [syscalls])
        img = y.Image(data)
        # among them deep recursion with a value live across each call and a flood fill
        # of an open 48x48 grid: frames, not the operand stack, hold what waits, and the
        # frames are small enough
        agree("translator cases " + opt, img, cases_host, CASES)
        print("%s: the deepest recursion used %d bytes of program stack" % (opt, img.mask + 1 - img.lowest_ps))
        # past the limits: the VM's own message, and the kit's for the C stack
        for call, expected in (((5, 0), "VM programStack overflow"), ((4, 400), "C stack overflow")):
            try:
                img.call(syscall, call[0], call[1], 0, 0)
                got = "no error"
            except (y.VmError, Trapped) as e:
                got = str(e)
            check(got == expected, "%s: command %d gave %r, not %r" % (opt, call[0], got, expected))

    REFUSED = [
        ("uses_double", "double scale(double x) { return x * 1.5; }\n"
                        "int vmMain(int c, int a, int b, int d) { return (int)scale(a); }\n", "a double", "scale"),
        ("uses_int64", "long long mul(long long x, long long y) { return x * y; }\n"
                       "int vmMain(int c, int a, int b, int d) { return (int)mul(a, b); }\n", "64-bit", "mul"),
    ]
    for name, source, what, function in REFUSED:
        src = os.path.join(tmp, name + ".c")
        open(src, "w").write(source)
        obj, wasm = src + ".o", src + ".wasm"
        subprocess.run([clang, "--target=wasm32", "-O1", "-nostdlib", "-ffreestanding", "-fno-inline",
                        "-c", src, "-o", obj], check=True)
        subprocess.run([wasm_ld, "--no-entry", "--export=vmMain", "--allow-undefined", obj, "-o", wasm], check=True)
        try:
            wasm2yvm.translate_file(wasm, [syscalls])
            check(False, "%s: translated, but should have been refused" % name)
        except wasm2yvm.Refused as e:
            msg = str(e)
            check(what in msg and function in msg, "%s: refused with an unexpected message: %s" % (name, msg))
print("%d passed, %d failed" % (passed, failures))
sys.exit(1 if failures else 0)
