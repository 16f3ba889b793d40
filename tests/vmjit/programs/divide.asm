; Unsigned division and remainder by constants (the compiler multiplies by a
; reciprocal): vmMain(k, a) gives a / d and a % d for the k-th divisor, the
; quotient in the high half of a checksum of both, and a variable divisor (k
; = 99: a / 7 through a local). Compared with the interpreter.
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
    local 24
    load4
    const 14
    eq d14
    local 24
    load4
    const 15
    eq d15
    local 24
    load4
    const 16
    eq d16
    local 24
    load4
    const 99
    eq dvar
    const -1
    ret
d0:
    local 28
    load4
    const 1
    divu
    const 65599
    muli
    local 28
    load4
    const 1
    modu
    add
    ret
d1:
    local 28
    load4
    const 2
    divu
    const 65599
    muli
    local 28
    load4
    const 2
    modu
    add
    ret
d2:
    local 28
    load4
    const 3
    divu
    const 65599
    muli
    local 28
    load4
    const 3
    modu
    add
    ret
d3:
    local 28
    load4
    const 7
    divu
    const 65599
    muli
    local 28
    load4
    const 7
    modu
    add
    ret
d4:
    local 28
    load4
    const 10
    divu
    const 65599
    muli
    local 28
    load4
    const 10
    modu
    add
    ret
d5:
    local 28
    load4
    const 13
    divu
    const 65599
    muli
    local 28
    load4
    const 13
    modu
    add
    ret
d6:
    local 28
    load4
    const 16
    divu
    const 65599
    muli
    local 28
    load4
    const 16
    modu
    add
    ret
d7:
    local 28
    load4
    const 17
    divu
    const 65599
    muli
    local 28
    load4
    const 17
    modu
    add
    ret
d8:
    local 28
    load4
    const 23
    divu
    const 65599
    muli
    local 28
    load4
    const 23
    modu
    add
    ret
d9:
    local 28
    load4
    const 641
    divu
    const 65599
    muli
    local 28
    load4
    const 641
    modu
    add
    ret
d10:
    local 28
    load4
    const 65536
    divu
    const 65599
    muli
    local 28
    load4
    const 65536
    modu
    add
    ret
d11:
    local 28
    load4
    const 65537
    divu
    const 65599
    muli
    local 28
    load4
    const 65537
    modu
    add
    ret
d12:
    local 28
    load4
    const 2147483647
    divu
    const 65599
    muli
    local 28
    load4
    const 2147483647
    modu
    add
    ret
d13:
    local 28
    load4
    const -2147483648
    divu
    const 65599
    muli
    local 28
    load4
    const -2147483648
    modu
    add
    ret
d14:
    local 28
    load4
    const -2147483647
    divu
    const 65599
    muli
    local 28
    load4
    const -2147483647
    modu
    add
    ret
d15:
    local 28
    load4
    const -2
    divu
    const 65599
    muli
    local 28
    load4
    const -2
    modu
    add
    ret
d16:
    local 28
    load4
    const -1
    divu
    const 65599
    muli
    local 28
    load4
    const -1
    modu
    add
    ret
dvar:
    local 8
    const 7
    store4
    local 28
    load4
    local 8
    load4
    divu
    local 28
    load4
    local 8
    load4
    modu
    bxor
    ret
endp
