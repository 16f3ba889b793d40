; Data addresses whose bounds the x86-64 compiler knows from the operations
; that made them (masks, sums, shifts, quotients, remainders, narrow loads):
; below the lowest frame an access needs no stack guard, inside the region no
; range test. Case k < 10 of "through" makes the address p of its register
; local x (word 24) through an expression that gives it back unchanged but
; whose bound reaches the stack, then reads x through it while x's register
; is newer than the word and writes x through it: a bound taken too small
; drops a guard and the result differs. e0 lands below the stack and keeps
; no guard. The main cases load through bounded addresses at the region's
; edge, one past it, after a sum that wraps, after a signed shift of a
; negative value and after a narrow load. The bss puts the program stack
; (0x28000 up) above the data.
.data
g: .word 0x01020304
h: .half 0, 0
.bss
.space 0x20000
.code
proc main 32
    local 40
    load4
    const 10
    lti m_through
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
m_through:
    local 40
    load4
    arg 8
    call through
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

; x (24) += 3 in its register, then s (20) += *E(p) and *E(p) = x * 2, four times
proc through 40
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
t_loop:
    local 24
    load4
    const 3
    add
    arg 24
    local 48
    load4
    const 0
    eq t_e0
    local 48
    load4
    const 1
    eq t_e1
    local 48
    load4
    const 2
    eq t_e2
    local 48
    load4
    const 3
    eq t_e3
    local 48
    load4
    const 4
    eq t_e4
    local 48
    load4
    const 5
    eq t_e5
    local 48
    load4
    const 6
    eq t_e6
    local 48
    load4
    const 7
    eq t_e7
    local 48
    load4
    const 8
    eq t_e8
    local 48
    load4
    const 9
    eq t_e9
    const -1
    ret
t_e0:  ; p & 0x1fffc: below the stack, no guard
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
    jump t_next
t_e1:  ; p & 0x3ffff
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
    jump t_next
t_e2:  ; (p & 0xffff) + (p & 0x30000)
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
    jump t_next
t_e3:  ; (p & 0x23fff) | (p & 0x1c000)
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
    jump t_next
t_e4:  ; (p & 0x23fff) ^ (p & 0x1c000)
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
    jump t_next
t_e5:  ; (((p >> 4) & 0x3fff) << 4) + (p & 15)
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
    jump t_next
t_e6:  ; p % 0x7ffff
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
    jump t_next
t_e7:  ; ((p & 0x3ffff) << 2) / 4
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
    jump t_next
t_e8:  ; ((p & 0x3ffff) << 4) >> 4, signed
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
    jump t_next
t_e9:  ; the low half of p, stored, loaded again, + 0x30000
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
    jump t_next
t_next:
    local 28
    load4
    const 1
    add
    arg 28
    local 28
    load4
    const 4
    lti t_loop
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
