; Unsigned division and remainder by constants, checked against the host's own:
; vmMain(k, a, b) writes a / d and a % d for the k-th divisor to results[0..1]
; with the dividend a value of its own (a ^ b, b = 0), then, twice over in a
; loop, (a % d) ^ a and (a / d) ^ a to results[3] and results[2], the dividend
; read twice from a local (kept in a register), so that a result written over
; the local shows; returns the local.
.data
results:
    .word 0, 0, 0, 0
.bss
    .space 0x8000  ; a region large enough for the stack's floor to sit above the data
.code
proc vmMain 16
    local 24
    load4
    const 0
    eq d0
    local 24
    load4
    const 1
    eq d1
    local 24
    load4
    const 2
    eq d2
    local 24
    load4
    const 3
    eq d3
    local 24
    load4
    const 4
    eq d4
    local 24
    load4
    const 5
    eq d5
    local 24
    load4
    const 6
    eq d6
    local 24
    load4
    const 7
    eq d7
    local 24
    load4
    const 8
    eq d8
    local 24
    load4
    const 9
    eq d9
    local 24
    load4
    const 10
    eq d10
    local 24
    load4
    const 11
    eq d11
    local 24
    load4
    const 12
    eq d12
    local 24
    load4
    const 13
    eq d13
    const -1
    ret
d0:
    const results+0
    local 28
    load4
    local 32
    load4
    bxor
    const 3
    divu
    store4
    const results+4
    local 28
    load4
    local 32
    load4
    bxor
    const 3
    modu
    store4
    local 8
    local 28
    load4
    store4
    local 12
    const 2
    store4
l0:
    const results+12
    local 8
    load4
    const 3
    modu
    local 8
    load4
    bxor
    store4
    const results+8
    local 8
    load4
    const 3
    divu
    local 8
    load4
    bxor
    store4
    local 12
    local 12
    load4
    const -1
    add
    store4
    local 12
    load4
    const 0
    ne l0
    local 8
    load4
    ret
d1:
    const results+0
    local 28
    load4
    local 32
    load4
    bxor
    const 5
    divu
    store4
    const results+4
    local 28
    load4
    local 32
    load4
    bxor
    const 5
    modu
    store4
    local 8
    local 28
    load4
    store4
    local 12
    const 2
    store4
l1:
    const results+12
    local 8
    load4
    const 5
    modu
    local 8
    load4
    bxor
    store4
    const results+8
    local 8
    load4
    const 5
    divu
    local 8
    load4
    bxor
    store4
    local 12
    local 12
    load4
    const -1
    add
    store4
    local 12
    load4
    const 0
    ne l1
    local 8
    load4
    ret
d2:
    const results+0
    local 28
    load4
    local 32
    load4
    bxor
    const 6
    divu
    store4
    const results+4
    local 28
    load4
    local 32
    load4
    bxor
    const 6
    modu
    store4
    local 8
    local 28
    load4
    store4
    local 12
    const 2
    store4
l2:
    const results+12
    local 8
    load4
    const 6
    modu
    local 8
    load4
    bxor
    store4
    const results+8
    local 8
    load4
    const 6
    divu
    local 8
    load4
    bxor
    store4
    local 12
    local 12
    load4
    const -1
    add
    store4
    local 12
    load4
    const 0
    ne l2
    local 8
    load4
    ret
d3:
    const results+0
    local 28
    load4
    local 32
    load4
    bxor
    const 7
    divu
    store4
    const results+4
    local 28
    load4
    local 32
    load4
    bxor
    const 7
    modu
    store4
    local 8
    local 28
    load4
    store4
    local 12
    const 2
    store4
l3:
    const results+12
    local 8
    load4
    const 7
    modu
    local 8
    load4
    bxor
    store4
    const results+8
    local 8
    load4
    const 7
    divu
    local 8
    load4
    bxor
    store4
    local 12
    local 12
    load4
    const -1
    add
    store4
    local 12
    load4
    const 0
    ne l3
    local 8
    load4
    ret
d4:
    const results+0
    local 28
    load4
    local 32
    load4
    bxor
    const 10
    divu
    store4
    const results+4
    local 28
    load4
    local 32
    load4
    bxor
    const 10
    modu
    store4
    local 8
    local 28
    load4
    store4
    local 12
    const 2
    store4
l4:
    const results+12
    local 8
    load4
    const 10
    modu
    local 8
    load4
    bxor
    store4
    const results+8
    local 8
    load4
    const 10
    divu
    local 8
    load4
    bxor
    store4
    local 12
    local 12
    load4
    const -1
    add
    store4
    local 12
    load4
    const 0
    ne l4
    local 8
    load4
    ret
d5:
    const results+0
    local 28
    load4
    local 32
    load4
    bxor
    const 13
    divu
    store4
    const results+4
    local 28
    load4
    local 32
    load4
    bxor
    const 13
    modu
    store4
    local 8
    local 28
    load4
    store4
    local 12
    const 2
    store4
l5:
    const results+12
    local 8
    load4
    const 13
    modu
    local 8
    load4
    bxor
    store4
    const results+8
    local 8
    load4
    const 13
    divu
    local 8
    load4
    bxor
    store4
    local 12
    local 12
    load4
    const -1
    add
    store4
    local 12
    load4
    const 0
    ne l5
    local 8
    load4
    ret
d6:
    const results+0
    local 28
    load4
    local 32
    load4
    bxor
    const 25
    divu
    store4
    const results+4
    local 28
    load4
    local 32
    load4
    bxor
    const 25
    modu
    store4
    local 8
    local 28
    load4
    store4
    local 12
    const 2
    store4
l6:
    const results+12
    local 8
    load4
    const 25
    modu
    local 8
    load4
    bxor
    store4
    const results+8
    local 8
    load4
    const 25
    divu
    local 8
    load4
    bxor
    store4
    local 12
    local 12
    load4
    const -1
    add
    store4
    local 12
    load4
    const 0
    ne l6
    local 8
    load4
    ret
d7:
    const results+0
    local 28
    load4
    local 32
    load4
    bxor
    const 100
    divu
    store4
    const results+4
    local 28
    load4
    local 32
    load4
    bxor
    const 100
    modu
    store4
    local 8
    local 28
    load4
    store4
    local 12
    const 2
    store4
l7:
    const results+12
    local 8
    load4
    const 100
    modu
    local 8
    load4
    bxor
    store4
    const results+8
    local 8
    load4
    const 100
    divu
    local 8
    load4
    bxor
    store4
    local 12
    local 12
    load4
    const -1
    add
    store4
    local 12
    load4
    const 0
    ne l7
    local 8
    load4
    ret
d8:
    const results+0
    local 28
    load4
    local 32
    load4
    bxor
    const 641
    divu
    store4
    const results+4
    local 28
    load4
    local 32
    load4
    bxor
    const 641
    modu
    store4
    local 8
    local 28
    load4
    store4
    local 12
    const 2
    store4
l8:
    const results+12
    local 8
    load4
    const 641
    modu
    local 8
    load4
    bxor
    store4
    const results+8
    local 8
    load4
    const 641
    divu
    local 8
    load4
    bxor
    store4
    local 12
    local 12
    load4
    const -1
    add
    store4
    local 12
    load4
    const 0
    ne l8
    local 8
    load4
    ret
d9:
    const results+0
    local 28
    load4
    local 32
    load4
    bxor
    const 65537
    divu
    store4
    const results+4
    local 28
    load4
    local 32
    load4
    bxor
    const 65537
    modu
    store4
    local 8
    local 28
    load4
    store4
    local 12
    const 2
    store4
l9:
    const results+12
    local 8
    load4
    const 65537
    modu
    local 8
    load4
    bxor
    store4
    const results+8
    local 8
    load4
    const 65537
    divu
    local 8
    load4
    bxor
    store4
    local 12
    local 12
    load4
    const -1
    add
    store4
    local 12
    load4
    const 0
    ne l9
    local 8
    load4
    ret
d10:
    const results+0
    local 28
    load4
    local 32
    load4
    bxor
    const 1431655765
    divu
    store4
    const results+4
    local 28
    load4
    local 32
    load4
    bxor
    const 1431655765
    modu
    store4
    local 8
    local 28
    load4
    store4
    local 12
    const 2
    store4
l10:
    const results+12
    local 8
    load4
    const 1431655765
    modu
    local 8
    load4
    bxor
    store4
    const results+8
    local 8
    load4
    const 1431655765
    divu
    local 8
    load4
    bxor
    store4
    local 12
    local 12
    load4
    const -1
    add
    store4
    local 12
    load4
    const 0
    ne l10
    local 8
    load4
    ret
d11:
    const results+0
    local 28
    load4
    local 32
    load4
    bxor
    const 1073741825
    divu
    store4
    const results+4
    local 28
    load4
    local 32
    load4
    bxor
    const 1073741825
    modu
    store4
    local 8
    local 28
    load4
    store4
    local 12
    const 2
    store4
l11:
    const results+12
    local 8
    load4
    const 1073741825
    modu
    local 8
    load4
    bxor
    store4
    const results+8
    local 8
    load4
    const 1073741825
    divu
    local 8
    load4
    bxor
    store4
    local 12
    local 12
    load4
    const -1
    add
    store4
    local 12
    load4
    const 0
    ne l11
    local 8
    load4
    ret
d12:
    const results+0
    local 28
    load4
    local 32
    load4
    bxor
    const 2147483647
    divu
    store4
    const results+4
    local 28
    load4
    local 32
    load4
    bxor
    const 2147483647
    modu
    store4
    local 8
    local 28
    load4
    store4
    local 12
    const 2
    store4
l12:
    const results+12
    local 8
    load4
    const 2147483647
    modu
    local 8
    load4
    bxor
    store4
    const results+8
    local 8
    load4
    const 2147483647
    divu
    local 8
    load4
    bxor
    store4
    local 12
    local 12
    load4
    const -1
    add
    store4
    local 12
    load4
    const 0
    ne l12
    local 8
    load4
    ret
d13:
    const results+0
    local 28
    load4
    local 32
    load4
    bxor
    const -2147483648
    divu
    store4
    const results+4
    local 28
    load4
    local 32
    load4
    bxor
    const -2147483648
    modu
    store4
    local 8
    local 28
    load4
    store4
    local 12
    const 2
    store4
l13:
    const results+12
    local 8
    load4
    const -2147483648
    modu
    local 8
    load4
    bxor
    store4
    const results+8
    local 8
    load4
    const -2147483648
    divu
    local 8
    load4
    bxor
    store4
    local 12
    local 12
    load4
    const -1
    add
    store4
    local 12
    load4
    const 0
    ne l13
    local 8
    load4
    ret
endp
