; Results the x86-64 compiler makes straight in a local's register, float
; constants it reads from its pool, and data loads it folds into a float
; operation: in a loop whose locals live in registers, with the local read
; again before its new value is stored (x = x * y + x * y, x = y - x, q = p - q),
; 32-bit wrap-around in the address and constant sums (p + 4 with p = -4,
; q - 0x80000000, q + 0x7fffffff), a NaN constant's payload, and a pointer walk
; p = *p through a list, from the list (case 0) or from a pointer the caller
; chose (case 1): out of the region, at -4 (p + 4 wraps to 0) and at the last word.
;! case 0 0 same
;! case 1 -4 masked
;! case 1 0x7ffffff0 masked
;! case 1 @last masked
;! case 1 @node1 same
.data
vals: .float 1.5, -2.25
node0: .word node1
       .float 0.75
node1: .word node2
       .float -0.5
node2: .word node0
       .float 0.125
out: .space 16
.bss
.space 0x20000  ; a region large enough for a program stack above the data
last: .space 4
.code
proc main 16
    local 24
    load4
    const 0
    eq c0
    local 28
    load4
    arg 8
    call walk
    ret
c0:
    const node0
    arg 8
    call walk
    ret
endp

; p (32) from the argument, q (36), x (24), y (28), l40, l44, i (20) over ten turns
proc walk 48
    local 56
    load4
    arg 32
    const 3
    arg 36
    constf 1.5
    arg 24
    constf -2.25
    arg 28
    constf 0.25
    arg 40
    const 0
    arg 20
loop:
    ; l44 = l40 * l40 + NaN
    local 40
    load4
    local 40
    load4
    mulf
    const 0x7fc00123
    addf
    arg 44
    ; x = x * y + x * y: x is read between the first product and its store
    local 24
    load4
    local 28
    load4
    mulf
    local 24
    load4
    local 28
    load4
    mulf
    addf
    arg 24
    ; y = y * 0.5 + the node's float
    local 28
    load4
    constf 0.5
    mulf
    local 32
    load4
    const 4
    add
    load4
    addf
    arg 28
    ; x = y - x: the operand is the local the result goes to
    local 28
    load4
    local 24
    load4
    subf
    arg 24
    ; l40 = (float)(q & 255), then q = p + q, p - q, q * 7, - 0x80000000, + 0x7fffffff
    local 36
    load4
    const 255
    band
    cvif
    arg 40
    local 32
    load4
    local 36
    load4
    add
    arg 36
    local 32
    load4
    local 36
    load4
    sub
    arg 36
    local 36
    load4
    const 7
    muli
    arg 36
    local 36
    load4
    const 0x80000000
    sub
    arg 36
    local 36
    load4
    const 0x7fffffff
    add
    arg 36
    ; p = *p
    local 32
    load4
    load4
    arg 32
    local 20
    load4
    const 1
    add
    arg 20
    local 20
    load4
    const 10
    lti loop
    const out
    local 24
    load4
    store4
    const out+4
    local 28
    load4
    store4
    const out+8
    local 44
    load4
    store4
    const out+12
    local 40
    load4
    cvfi
    store4
    local 36
    load4
    local 24
    load4
    bxor
    local 28
    load4
    bxor
    ret
endp
