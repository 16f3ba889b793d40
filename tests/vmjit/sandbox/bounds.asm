; Data addresses whose bounds the x86-64 compiler knows from the operations
; that made them (masks, sums, shifts, quotients, remainders, narrow loads):
; below the lowest frame an access needs no stack guard, inside the region no
; range test. Each eN procedure makes the address of its register local x
; (word 24) through an expression that gives it back unchanged but whose
; bound reaches the stack, then reads x through it while x's register is
; newer than the word and writes x through it: a bound taken too small drops
; a guard and the result differs. e0 lands below the stack and keeps no
; guard. The main cases load through bounded addresses at the region's edge,
; one past it, after a sum that wraps, after a signed shift of a negative
; value and after a narrow load. The bss puts the program stack (0x28000 up)
; above the data.
.data
g: .word 0x01020304
h: .half 0, 0
.bss
.space 0x20000
.code
proc main 32
    local 40
    load4
    const 0
    eq m_e0
    local 40
    load4
    const 1
    eq m_e1
    local 40
    load4
    const 2
    eq m_e2
    local 40
    load4
    const 3
    eq m_e3
    local 40
    load4
    const 4
    eq m_e4
    local 40
    load4
    const 5
    eq m_e5
    local 40
    load4
    const 6
    eq m_e6
    local 40
    load4
    const 7
    eq m_e7
    local 40
    load4
    const 8
    eq m_e8
    local 40
    load4
    const 9
    eq m_e9
    local 40
    load4
    const 20
    eq m_wrap
    local 40
    load4
    const 21
    eq m_rshi
    local 40
    load4
    const 22
    eq m_wide
    local 40
    load4
    const 23
    eq m_last
    local 40
    load4
    const 24
    eq m_past
    local 40
    load4
    const 25
    eq m_half
    const -1
    ret
m_e0:
    local 44
    load4
    arg 8
    call e0
    ret
m_e1:
    local 44
    load4
    arg 8
    call e1
    ret
m_e2:
    local 44
    load4
    arg 8
    call e2
    ret
m_e3:
    local 44
    load4
    arg 8
    call e3
    ret
m_e4:
    local 44
    load4
    arg 8
    call e4
    ret
m_e5:
    local 44
    load4
    arg 8
    call e5
    ret
m_e6:
    local 44
    load4
    arg 8
    call e6
    ret
m_e7:
    local 44
    load4
    arg 8
    call e7
    ret
m_e8:
    local 44
    load4
    arg 8
    call e8
    ret
m_e9:
    local 44
    load4
    arg 8
    call e9
    ret
m_wrap:  ; (a & 0xff) + 0xffffff80: wraps
    local 44
    load4
    const 0xff
    band
    const 0xffffff80
    add
    load4
    ret
m_rshi:  ; a >> 28, signed
    local 44
    load4
    const 28
    rshi
    load4
    ret
m_wide:  ; a & 0xfffff: past the region
    local 44
    load4
    const 0xfffff
    band
    load4
    ret
m_last:  ; a & 0x3ffff: the last byte
    local 44
    load4
    const 0x3ffff
    band
    load1
    ret
m_past:  ; (a & 0x3ffff) + 1: one past it
    local 44
    load4
    const 0x3ffff
    band
    const 1
    add
    load1
    ret
m_half:  ; a half of a, stored, loaded again and 0x3ff00 added
    const h
    local 44
    load4
    store2
    const h
    load2
    const 0x3ff00
    add
    load1
    ret
endp

; p & 0x1fffc, below the stack: no guard
proc e0 40
    const 1
    arg 24
    const 0
    arg 20
    const 0
    arg 28
e0_loop:
    local 24
    load4
    const 3
    add
    arg 24
    local 20
    load4
    local 32
    const -8
    add
    const 0x1fffc
    band
    load4
    add
    arg 20
    local 32
    const -8
    add
    const 0x1fffc
    band
    local 24
    load4
    const 2
    muli
    store4
    local 28
    load4
    const 1
    add
    arg 28
    local 28
    load4
    const 4
    lti e0_loop
    local 20
    load4
    const 1000
    muli
    local 24
    load4
    add
    ret
endp

; p & 0x3ffff
proc e1 40
    const 1
    arg 24
    const 0
    arg 20
    const 0
    arg 28
e1_loop:
    local 24
    load4
    const 3
    add
    arg 24
    local 20
    load4
    local 32
    const -8
    add
    const 0x3ffff
    band
    load4
    add
    arg 20
    local 32
    const -8
    add
    const 0x3ffff
    band
    local 24
    load4
    const 2
    muli
    store4
    local 28
    load4
    const 1
    add
    arg 28
    local 28
    load4
    const 4
    lti e1_loop
    local 20
    load4
    const 1000
    muli
    local 24
    load4
    add
    ret
endp

; (p & 0xffff) + (p & 0x30000)
proc e2 40
    const 1
    arg 24
    const 0
    arg 20
    const 0
    arg 28
e2_loop:
    local 24
    load4
    const 3
    add
    arg 24
    local 20
    load4
    local 32
    const -8
    add
    const 0xffff
    band
    local 32
    const -8
    add
    const 0x30000
    band
    add
    load4
    add
    arg 20
    local 32
    const -8
    add
    const 0xffff
    band
    local 32
    const -8
    add
    const 0x30000
    band
    add
    local 24
    load4
    const 2
    muli
    store4
    local 28
    load4
    const 1
    add
    arg 28
    local 28
    load4
    const 4
    lti e2_loop
    local 20
    load4
    const 1000
    muli
    local 24
    load4
    add
    ret
endp

; (p & 0x23fff) | (p & 0x1c000)
proc e3 40
    const 1
    arg 24
    const 0
    arg 20
    const 0
    arg 28
e3_loop:
    local 24
    load4
    const 3
    add
    arg 24
    local 20
    load4
    local 32
    const -8
    add
    const 0x23fff
    band
    local 32
    const -8
    add
    const 0x1c000
    band
    bor
    load4
    add
    arg 20
    local 32
    const -8
    add
    const 0x23fff
    band
    local 32
    const -8
    add
    const 0x1c000
    band
    bor
    local 24
    load4
    const 2
    muli
    store4
    local 28
    load4
    const 1
    add
    arg 28
    local 28
    load4
    const 4
    lti e3_loop
    local 20
    load4
    const 1000
    muli
    local 24
    load4
    add
    ret
endp

; (p & 0x23fff) ^ (p & 0x1c000)
proc e4 40
    const 1
    arg 24
    const 0
    arg 20
    const 0
    arg 28
e4_loop:
    local 24
    load4
    const 3
    add
    arg 24
    local 20
    load4
    local 32
    const -8
    add
    const 0x23fff
    band
    local 32
    const -8
    add
    const 0x1c000
    band
    bxor
    load4
    add
    arg 20
    local 32
    const -8
    add
    const 0x23fff
    band
    local 32
    const -8
    add
    const 0x1c000
    band
    bxor
    local 24
    load4
    const 2
    muli
    store4
    local 28
    load4
    const 1
    add
    arg 28
    local 28
    load4
    const 4
    lti e4_loop
    local 20
    load4
    const 1000
    muli
    local 24
    load4
    add
    ret
endp

; (((p >> 4) & 0x3fff) << 4) + (p & 15)
proc e5 40
    const 1
    arg 24
    const 0
    arg 20
    const 0
    arg 28
e5_loop:
    local 24
    load4
    const 3
    add
    arg 24
    local 20
    load4
    local 32
    const -8
    add
    const 4
    rshu
    const 0x3fff
    band
    const 4
    lsh
    local 32
    const -8
    add
    const 15
    band
    add
    load4
    add
    arg 20
    local 32
    const -8
    add
    const 4
    rshu
    const 0x3fff
    band
    const 4
    lsh
    local 32
    const -8
    add
    const 15
    band
    add
    local 24
    load4
    const 2
    muli
    store4
    local 28
    load4
    const 1
    add
    arg 28
    local 28
    load4
    const 4
    lti e5_loop
    local 20
    load4
    const 1000
    muli
    local 24
    load4
    add
    ret
endp

; p % 0x7ffff
proc e6 40
    const 1
    arg 24
    const 0
    arg 20
    const 0
    arg 28
e6_loop:
    local 24
    load4
    const 3
    add
    arg 24
    local 20
    load4
    local 32
    const -8
    add
    const 0x7ffff
    modu
    load4
    add
    arg 20
    local 32
    const -8
    add
    const 0x7ffff
    modu
    local 24
    load4
    const 2
    muli
    store4
    local 28
    load4
    const 1
    add
    arg 28
    local 28
    load4
    const 4
    lti e6_loop
    local 20
    load4
    const 1000
    muli
    local 24
    load4
    add
    ret
endp

; ((p & 0x3ffff) << 2) / 4
proc e7 40
    const 1
    arg 24
    const 0
    arg 20
    const 0
    arg 28
e7_loop:
    local 24
    load4
    const 3
    add
    arg 24
    local 20
    load4
    local 32
    const -8
    add
    const 0x3ffff
    band
    const 2
    lsh
    const 4
    divu
    load4
    add
    arg 20
    local 32
    const -8
    add
    const 0x3ffff
    band
    const 2
    lsh
    const 4
    divu
    local 24
    load4
    const 2
    muli
    store4
    local 28
    load4
    const 1
    add
    arg 28
    local 28
    load4
    const 4
    lti e7_loop
    local 20
    load4
    const 1000
    muli
    local 24
    load4
    add
    ret
endp

; ((p & 0x3ffff) << 4) >> 4, signed
proc e8 40
    const 1
    arg 24
    const 0
    arg 20
    const 0
    arg 28
e8_loop:
    local 24
    load4
    const 3
    add
    arg 24
    local 20
    load4
    local 32
    const -8
    add
    const 0x3ffff
    band
    const 4
    lsh
    const 4
    rshi
    load4
    add
    arg 20
    local 32
    const -8
    add
    const 0x3ffff
    band
    const 4
    lsh
    const 4
    rshi
    local 24
    load4
    const 2
    muli
    store4
    local 28
    load4
    const 1
    add
    arg 28
    local 28
    load4
    const 4
    lti e8_loop
    local 20
    load4
    const 1000
    muli
    local 24
    load4
    add
    ret
endp

; the low half of p, stored, loaded again and 0x30000 added
proc e9 40
    const h
    local 32
    const -8
    add
    store2
    const 1
    arg 24
    const 0
    arg 20
    const 0
    arg 28
e9_loop:
    local 24
    load4
    const 3
    add
    arg 24
    local 20
    load4
    const h
    load2
    const 0x30000
    add
    load4
    add
    arg 20
    const h
    load2
    const 0x30000
    add
    local 24
    load4
    const 2
    muli
    store4
    local 28
    load4
    const 1
    add
    arg 28
    local 28
    load4
    const 4
    lti e9_loop
    local 20
    load4
    const 1000
    muli
    local 24
    load4
    add
    ret
endp

;! case 0 0 same
;! case 1 0 same
;! case 2 0 same
;! case 3 0 same
;! case 4 0 same
;! case 5 0 same
;! case 6 0 same
;! case 7 0 same
;! case 8 0 same
;! case 9 0 same
;! case 20 0x80 same
;! case 20 0 any
;! case 21 0x10000000 same
;! case 21 0x80000000 any
;! case 22 0x1000 same
;! case 22 0x80000 any
;! case 23 -1 same
;! case 24 -2 same
;! case 24 -1 any
;! case 25 0x80 same
;! case 25 0x1000 any
