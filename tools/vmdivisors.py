#!/usr/bin/env python3
"""A bytecode program of unsigned divisions and remainders by constants, as
assembler text for tools/yvmasm.py, for the compiled code to be checked against
the host's own division.

vmMain(k, a, b) takes the k-th divisor d (returns -1 past the last) and writes
  results[0] = (a ^ b) / d, results[1] = (a ^ b) % d   (b = 0: the dividend a
                                                        value of its own)
  results[3] = (a % d) ^ a, results[2] = (a / d) ^ a   (twice over in a loop,
                                                        the dividend read twice
                                                        from a local)
  results[4] = d
and returns the local. A loop makes the local worth a register, and the bss
makes room for the program stack above the data, which the x86-64 compiler
needs before it keeps a frame word in a register; a division whose result
takes the local's register, or its copy's, then shows.

The divisors cover each form the compilers have: a 31-bit reciprocal (13, 25,
100, 641), a 32-bit one (3, 5, 6, 10, 0x10001, 0x55555555, 0x40000001, whose
product with the largest dividend comes closest to 2^64), a 33-bit one (7,
0x7FFFFFFF) and a power of two (0x80000000).

Usage: vmdivisors.py out.asm
"""
import sys

DIVISORS = [3, 5, 6, 7, 10, 13, 25, 100, 641, 0x10001, 0x55555555, 0x40000001, 0x7FFFFFFF, 0x80000000]


def signed(v):
    return v - (1 << 32) if v >= 1 << 31 else v


def divide(d, op, address, dividend):
    """Stores dividend op d (dividend: statements pushing it) at address."""
    return ["const results+%d" % address] + dividend + ["const %d" % signed(d), op]


def program():
    lines = [
        "; made by tools/vmdivisors.py",
        ".data",
        "results:",
        ".word 0, 0, 0, 0, 0",
        ".bss",
        ".space 0x8000",
        ".code",
        "proc vmMain 16",
    ]
    for k in range(len(DIVISORS)):
        lines += ["local 24", "load4", "const %d" % k, "eq d%d" % k]
    lines += ["const -1", "ret"]
    value = ["local 28", "load4", "local 32", "load4", "bxor"]
    local = ["local 8", "load4"]
    for k, d in enumerate(DIVISORS):
        lines.append("d%d:" % k)
        lines += divide(d, "divu", 0, value) + ["store4"]
        lines += divide(d, "modu", 4, value) + ["store4"]
        lines += ["const results+16", "const %d" % signed(d), "store4"]
        lines += ["local 8", "local 28", "load4", "store4", "local 12", "const 2", "store4", "l%d:" % k]
        lines += divide(d, "modu", 12, local) + local + ["bxor", "store4"]
        lines += divide(d, "divu", 8, local) + local + ["bxor", "store4"]
        lines += ["local 12", "local 12", "load4", "const -1", "add", "store4",
                  "local 12", "load4", "const 0", "ne l%d" % k]
        lines += local + ["ret"]
    lines.append("endp")
    return "\n".join(l if l.endswith(":") or l.startswith((";", ".", "proc", "endp")) else "    " + l
                     for l in lines) + "\n"


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], "w") as f:
        f.write(program())


if __name__ == "__main__":
    main()
