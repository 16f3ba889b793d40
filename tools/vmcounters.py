#!/usr/bin/env python3
"""Hostile loop counters, as assembler text for tools/yvmasm.py: each case
walks a counter from a constant by a constant step to a limit and reads
through an address built from it, while a local newer in its register than in
its frame word waits to be found. The x86-64 compiler drops the stack guards
of such reads where it can bound the counter; these counters get past their
limit (another residue, a wrap, an always-true test, starts joined from other
residues) or are moved by a store or a callee, so a bound taken too small
shows as a read that misses the local.

Usage: vmcounters.py out.asm
"""
import sys

cases = [
    # name, start, step, limit op, limit, base, poke, fused step, comment
    ("c0", "0", 4, "ne", "0x1002", 0, None, True, "never meets the limit (another residue): it reaches the frame"),
    ("c1", "0", 4, "ne", "0x1000", 0, None, False, "meets it: every access stays below the stack"),
    ("c2", "0", 4, "ne", "0x1000", 0, "store", True, "a store through a computed address moves it up to s"),
    ("c3", "0", 4, "ne", "0x1000", 0, "call", False, "a callee moves it up to s through the frame"),
    ("c4", "0xffff0000", 4, "ne", "0x1002", 0x10000, None, True, "starts high: the sum wraps, then walks to the frame"),
    ("c5", "arg", 8, "ne", "0x1000", 0, None, True, "starts at 0, 16 or 4 (joined in that order) by 8s: from 4 it never meets the limit (two reads a turn)"),
    ("c6", "0", 4, "leu", "0xffffffff", 0, None, False, "unsigned at most the largest word: always true"),
    ("c7", "0", 4, "lti", "0x1000", 0, None, True, "signed below the limit: stays below the stack"),
    ("c8", "0", 4, "ltu", "0x1000", 0, None, False, "unsigned below the limit: stays below the stack"),
]
# The same read through a pointer local set from the counter each turn
# (p = i + base, word 36; "pp": q = p + 0, word 40, set from p): the bound
# follows p from i, and p can be moved on its own.
cases = [c + ("",) for c in cases] + [
    ("d0", "0", 4, "ne", "0x1002", 0, None, False, "never meets the limit: p reaches the frame", "p"),
    ("d1", "0", 4, "ne", "0x1000", 0, None, True, "meets it: every read through p stays below the stack", "p"),
    ("d2", "0xffff0000", 4, "ne", "0x1002", 0x10000, None, False, "starts high: p = i + base wraps, then walks to the frame", "p"),
    ("d3", "0", 4, "ltu", "0x1000", 0, "store", False, "a store through a computed address moves p to s", "p"),
    ("d4", "0", 4, "ltu", "0x1000", 0, "call", True, "a callee moves p to s through the frame", "p"),
    ("d5", "0", 4, "ltu", "0x1000", 0, "reset", False, "p is set to s's address once, from the frame's", "p"),
    ("d6", "0", 4, "ne", "0x1002", 0, None, True, "q set from p: never meets the limit, reaches the frame", "pp"),
    ("d7", "0", 4, "ltu", "0x1000", 0, "store", False, "q set from p, moved to s by a computed store", "pp"),
]
out = []
w = out.append
w("""; A loop counter's bound spares the stack guards of the accesses built from it
; (x86-64, under the reservation). Each case walks i (word 16) from a constant
; by a constant step up to a limit and reads *(base + i) while s (word 20),
; newer in its register than in its word, holds i ^ 0x5a5a0000; it returns i
; when the read finds s (so the read reached s's word through its guard), or
; -1 at the limit (-2 once base + i is past the region, where a run that misses s goes). A bound taken too small where the counter can get past it
; drops the guard: the read then misses s and the run ends elsewhere. Word 28
; tells the frame's address. vmMain(case, arg).
.bss
.space 0x20000
.code
proc main 32""")
for i, c in enumerate(cases):
    w(f"""    local 40
    load4
    const {i}
    eq m_{c[0]}""")
w("""    const -1
    ret""")
for i, c in enumerate(cases):
    w(f"""m_{c[0]}:
    local 44
    load4
    arg 8
    call {c[0]}
    ret""")
w("endp\n")
mark = "    local 16\n    load4\n    const 0x5a5a0000\n    bxor\n    arg 20"  # s = i ^ 0x5a5a0000
for name, start, step, op, limit, base, poke, fused, comment, via in cases:
    w(f"; {comment}")
    w(f"proc {name} 48")
    if start == "arg":
        w("""    local 56
    load4
    const 1
    eq %s_four
    local 56
    load4
    const 2
    eq %s_sixteen
    const 0
    arg 16
    jump %s_start
%s_sixteen:
    const 16
    arg 16
    jump %s_start
%s_four:
    const 4
    arg 16
%s_start:""" % ((name,) * 7))
    else:
        w(f"""    const {start}
    arg 16""")
    w(f"""{mark}
{name}_loop:""")
    if via:
        # the pointer, then what may move it, then the read through it
        w(f"""    local 16
    load4
    const {base}
    add
    arg 36""")
        if via == "pp":
            w("""    local 36
    load4
    const 0
    add
    arg 40""")
        word = 36 if via == "p" else 40
        w(f"""    local 16
    load4
    const 0x100
    ne {name}_on""")  # a join between p's setting and its reads, as in a loop body
        if poke:
            where = f"    local 28\n    const {28 - word}\n    sub"  # the pointer's word, computed
            value = "    local 28\n    const 8\n    sub"  # s's address
            if poke == "store":
                w(f"{where}\n{value}\n    store4")
            elif poke == "call":
                w(f"{where}\n    arg 8\n{value}\n    arg 12\n    call setword\n    pop")
            else:
                w(f"{value}\n    arg {word}")
        w(f"{name}_on:")
        # s changes in its register after whatever moved p wrote the words back
        w(f"""    local 20
    load4
    const 1
    bxor
    arg 20
    local {word}
    load4
    load4""")
    else:
        w(f"""    const {base}
    local 16
    load4
    add
    load4""")
    kept = 36 if via else 20  # p read twice more: a pointer worth a register
    w(f"""    local 20
    load4
    eq {name}_found
    local {kept}
    load4
    local {kept}
    load4
    ne {name}_found""")
    if start == "arg":
        w(f"""    const {base + 4}
    local 16
    load4
    add
    load4
    local 20
    load4
    eq {name}_next""")
    if poke and not via:
        w(f"""    local 16
    load4
    const 0x100
    ne {name}_on""")
        if poke == "store":
            w(f"""    local 28
    const 12
    sub
    local 28
    const {24 + base}
    sub
    store4""")
        else:
            w(f"""    local 28
    const 12
    sub
    arg 8
    local 28
    const {24 + base}
    sub
    arg 12
    call setword
    pop""")
        w(f"{name}_on:")
    if fused:
        w(f"""    local 16
    local 16
    load4
    const {step}
    add
    store4""")
    else:
        w(f"""    local 16
    load4
    const {step}
    add
    arg 16""")
    w(f"""{mark}
    const 0x40000
    const {base}
    local 16
    load4
    add
    leu {name}_out
    local 16
    load4
    const {limit}
    {op} {name}_loop
    const -1
    ret
{name}_out:
    const -2
    ret
{name}_next:
    local 16
    load4
    const 4
    add
    ret
{name}_found:
    local 16
    load4
    ret
endp
""")
w("""; *a = b
proc setword 8
    local 16
    load4
    local 20
    load4
    store4
    const 0
    ret
endp""")
for i, c in enumerate(cases):
    w(f";! case {i} 0 same")
w(";! case 5 1 same")
w(";! case 5 2 same")
open(sys.argv[1], "w").write("\n".join(out) + "\n")
