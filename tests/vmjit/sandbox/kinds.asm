; A word the x86-64 compiler keeps in an xmm register (its loop uses it as a
; float) is given an integer by OP_ARG after the loop: the integer register
; that made the value may stand for the word until the word or that register
; changes. Each case then changes one of them before the word is read as an
; integer: a byte stored through a pointer to the word, a callee writing the
; word through a pointer, and the integer register taken for another value.
.data
.bss
.space 0x20000
.code
proc main 16
    local 24
    load4
    arg 8
    call mixed
    ret
endp

; x (24) is a float in the loop, then x = i + 100 as an integer
proc mixed 48
    constf 1.0
    arg 24
    const 0
    arg 28
x_loop:
    local 24
    load4
    constf 0.5
    addf
    arg 24
    local 24
    load4
    local 24
    load4
    mulf
    arg 40
    local 28
    load4
    const 1
    add
    arg 28
    local 28
    load4
    const 8
    lti x_loop
    local 28
    load4
    const 100
    add
    arg 24
    local 56
    load4
    const 0
    eq x_byte
    local 56
    load4
    const 1
    eq x_call
    local 28
    load4
    const 7
    muli
    local 28
    load4
    const 3
    add
    bxor
    arg 36
    local 24
    load4
    const 3
    muli
    local 36
    load4
    add
    ret
x_byte:
    local 32
    const -8
    add
    const 5
    store1
    local 24
    load4
    const 3
    muli
    ret
x_call:
    local 32
    const -8
    add
    arg 8
    call poke
    pop
    local 24
    load4
    const 3
    muli
    ret
endp

; *p = *p * 2 + 1
proc poke 16
    local 24
    load4
    local 24
    load4
    load4
    const 2
    muli
    const 1
    add
    store4
    const 0
    ret
endp

;! case 0 0 same
;! case 1 0 same
;! case 2 0 same
