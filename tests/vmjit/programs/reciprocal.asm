; Unsigned division and remainder by constants, checked against the host's own:
; vmMain(k, a, b) writes a / d and a % d for the k-th divisor to results[0..3],
; first with the dividend a value of its own (a ^ b, b = 0), then held in a
; local's register; returns the local.
.data
results:
    .word 0, 0, 0, 0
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
    const results+8
    local 8
    load4
    const 3
    divu
    store4
    const results+12
    local 8
    load4
    const 3
    modu
    store4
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
    const results+8
    local 8
    load4
    const 5
    divu
    store4
    const results+12
    local 8
    load4
    const 5
    modu
    store4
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
    const results+8
    local 8
    load4
    const 6
    divu
    store4
    const results+12
    local 8
    load4
    const 6
    modu
    store4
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
    const results+8
    local 8
    load4
    const 7
    divu
    store4
    const results+12
    local 8
    load4
    const 7
    modu
    store4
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
    const results+8
    local 8
    load4
    const 10
    divu
    store4
    const results+12
    local 8
    load4
    const 10
    modu
    store4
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
    const results+8
    local 8
    load4
    const 13
    divu
    store4
    const results+12
    local 8
    load4
    const 13
    modu
    store4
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
    const results+8
    local 8
    load4
    const 25
    divu
    store4
    const results+12
    local 8
    load4
    const 25
    modu
    store4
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
    const results+8
    local 8
    load4
    const 100
    divu
    store4
    const results+12
    local 8
    load4
    const 100
    modu
    store4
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
    const results+8
    local 8
    load4
    const 641
    divu
    store4
    const results+12
    local 8
    load4
    const 641
    modu
    store4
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
    const results+8
    local 8
    load4
    const 65537
    divu
    store4
    const results+12
    local 8
    load4
    const 65537
    modu
    store4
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
    const results+8
    local 8
    load4
    const 1431655765
    divu
    store4
    const results+12
    local 8
    load4
    const 1431655765
    modu
    store4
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
    const results+8
    local 8
    load4
    const 1073741825
    divu
    store4
    const results+12
    local 8
    load4
    const 1073741825
    modu
    store4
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
    const results+8
    local 8
    load4
    const 2147483647
    divu
    store4
    const results+12
    local 8
    load4
    const 2147483647
    modu
    store4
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
    const results+8
    local 8
    load4
    const -2147483648
    divu
    store4
    const results+12
    local 8
    load4
    const -2147483648
    modu
    store4
    local 8
    load4
    ret
endp
