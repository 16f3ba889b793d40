#!/usr/bin/env python3
"""Checks the wasm-to-bytecode translator without the engine: the test module's image,
run by the reference runner, gives what the module linked natively gives; modules that
use what the bytecode cannot hold are refused with the function named."""
import math
import os
import subprocess
import sys
import tempfile

modkit = sys.argv[1]
image = sys.argv[2]
reference_host = sys.argv[3]
clang, wasm_ld = sys.argv[4], sys.argv[5]
sys.path.insert(0, modkit)
import yvmrun as y          # noqa: E402
import wasm2yvm             # noqa: E402

ARGS = {0: (20,), 1: (100,), 2: (5,), 3: (7,), 4: (10,), 5: (3,), 6: (1,), 7: (5,), 8: (1234,), 9: (77,),
        10: (-100, 7), 11: (5,), 12: (0x5A,), 13: ()}
failures = 0


def syscall(vm, n, a):
    f = lambda i: y.i2f(a[i])
    if n == 0:
        out.append("PRINT: " + vm.cstr(a[0]))
        return 0
    if n == 1:
        raise RuntimeError("trap_Error " + vm.cstr(a[0]))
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


out = []
img = y.Image(open(image, "rb").read())
for cmd in sorted(ARGS):
    a = [v & 0xFFFFFFFF for v in ARGS[cmd]] + [0] * (3 - len(ARGS[cmd]))
    out.append("%d %d" % (cmd, img.call(syscall, cmd, *a)))
native = subprocess.run([reference_host], capture_output=True, text=True, check=True).stdout.splitlines()
if out != native:
    failures += 1
    print("image and native results differ:")
    for a, b in zip(out, native):
        print(("   " if a == b else "!! ") + "%-40s %s" % (a, b))
else:
    print("image and native agree on %d commands" % len(ARGS))

REFUSED = [
    ("uses_double", "double scale(double x) { return x * 1.5; }\n"
                    "int vmMain(int c, int a, int b, int d) { return (int)scale(a); }\n", "a double"),
    ("uses_int64", "long long mul(long long x, long long y) { return x * y; }\n"
                   "int vmMain(int c, int a, int b, int d) { return (int)mul(a, b); }\n", "64-bit"),
]
with tempfile.TemporaryDirectory() as tmp:
    for name, source, what in REFUSED:
        src = os.path.join(tmp, name + ".c")
        open(src, "w").write(source)
        obj, wasm = src + ".o", src + ".wasm"
        subprocess.run([clang, "--target=wasm32", "-O1", "-nostdlib", "-ffreestanding", "-fno-inline",
                        "-c", src, "-o", obj], check=True)
        subprocess.run([wasm_ld, "--no-entry", "--export=vmMain", "--allow-undefined", obj, "-o", wasm], check=True)
        try:
            wasm2yvm.translate_file(wasm, [os.path.join(modkit, "syscalls", "test.def")])
            print("%s: translated, but should have been refused" % name)
            failures += 1
        except wasm2yvm.Refused as e:
            msg = str(e)
            expected_function = "mul" if name == "uses_int64" else "scale"
            if what not in msg or expected_function not in msg:
                print("%s: refused with an unexpected message: %s" % (name, msg))
                failures += 1
            else:
                print("%s refused: %s" % (name, msg))
print("%d passed, %d failed" % (3 - failures, failures))
sys.exit(1 if failures else 0)
