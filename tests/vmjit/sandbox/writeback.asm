; Frame words the x86-64 compiler keeps in registers and writes back to the
; frame only where memory may read them. Each case assigns such words in a
; loop and then reads or overwrites their frame bytes behind the compiler's
; back: a callee and a later call where the word is dead after the first
; (its register stale: it must not be written back over the callee's value,
; and each way into the loop, from above, by a branch and by a jump, must
; write it back), data loads and narrow data
; stores into the frame, block copies both ways, the inline string copy, a
; system call reading a pointer, a nested call of the module through a
; system call, a callee's argument and locals read after its return, narrow
; and unaligned frame loads, the inline square root of the first
; argument, a float sum made in the local's register around a load of the
; local's own word, a fused integer update of a float word, and a float word
; given an integer (the integer register may stand for the word until the
; word or that register changes) whose byte, word or register then changes
; before an integer read. The bss makes the region large enough for a program
; stack above the data.
.data
g: .word 0
h: .word 0
turns: .word 0
g2: .word 0, 0
.bss
.space 0x20000
.code
proc main 32
    local 40
    load4
    const 7
    eq m7
    const turns
    const 0
    store4
    local 40
    load4
    const 0
    eq m0
    local 40
    load4
    const 1
    eq m1
    local 40
    load4
    const 2
    eq m2
    local 40
    load4
    const 3
    eq m3
    local 40
    load4
    const 4
    eq m4
    local 40
    load4
    const 5
    eq m5
    local 40
    load4
    const 6
    eq m6
    local 40
    load4
    const 7
    eq m7
    local 40
    load4
    const 8
    eq m8
    local 40
    load4
    const 9
    eq m9
    const -1
    ret
m0:
    local 44
    load4
    arg 8
    call stale
    ret
m1:
    call data
    ret
m2:
    call copies
    ret
m3:
    call returns
    ret
m4:
    call narrow
    ret
m5:
    call nested
    ret
m6:
    call chain
    ret
m7:
    local 44
    load4
    local 44
    load4
    load4
    const 3
    muli
    const 1
    add
    store4
    const 0
    ret
m8:
    call fused
    ret
m9:
    local 44
    load4
    arg 8
    call mixed
    ret
endp

; x (24) is dead after poke; z (36) is assigned between poke and nop; the loop is entered
; by a branch (way 1), a jump (way 2) or from above (way 0), each with x dirty
proc stale 48
    const 0
    arg 20
    const 0
    arg 32
    const 5
    arg 28
    const 1
    arg 36
    const 3
    arg 24
    local 56
    load4
    const 1
    eq s_loop
    const 4
    arg 24
    local 56
    load4
    const 2
    ne s_above
    jump s_loop
s_above:
    const 6
    arg 24
s_loop:
    local 40
    const -16
    add
    load4
    local 32
    load4
    add
    arg 32
    local 28
    load4
    local 20
    load4
    add
    arg 24
    local 24
    load4
    const 7
    add
    arg 24
    local 24
    load4
    local 28
    load4
    bxor
    arg 24
    local 24
    load4
    const 3
    muli
    arg 24
    local 24
    load4
    const 1
    sub
    arg 24
    local 28
    load4
    local 24
    load4
    add
    arg 28
    local 40
    const -16
    add
    arg 8
    call poke
    pop
    local 36
    load4
    local 20
    load4
    add
    const 3
    bxor
    arg 36
    local 36
    load4
    local 20
    load4
    add
    const 5
    bxor
    arg 36
    local 36
    load4
    local 20
    load4
    add
    const 7
    bxor
    arg 36
    local 36
    load4
    local 20
    load4
    add
    const 9
    bxor
    arg 36
    local 36
    load4
    local 20
    load4
    add
    const 11
    bxor
    arg 36
    call nop
    pop
    local 20
    load4
    const 1
    add
    arg 20
    const turns
    const turns
    load4
    const 1
    add
    store4
    const turns
    load4
    const 10
    lti s_loop
    local 32
    load4
    local 28
    load4
    add
    local 36
    load4
    add
    local 40
    const -16
    add
    load4
    add
    ret
endp

; a dirty word read by a data load, a byte of it stored by a data store
proc data 48
    const 0
    arg 20
    const 0
    arg 32
    const 287454020
    arg 24
    constf 1.5
    arg 28
d_loop:
    local 32
    load4
    local 20
    load4
    add
    arg 24
    local 24
    load4
    const 7
    add
    arg 24
    local 24
    load4
    local 32
    load4
    bxor
    arg 24
    local 24
    load4
    const 3
    muli
    arg 24
    local 24
    load4
    const 1
    sub
    arg 24
    local 40
    const -16
    add
    load4
    local 32
    load4
    add
    arg 32
    local 40
    const -15
    add
    local 20
    load4
    store1
    local 24
    load4
    local 32
    load4
    add
    arg 32
    local 28
    load4
    constf 1.25
    mulf
    arg 28
    local 28
    load4
    constf 0.5
    mulf
    arg 28
    local 28
    load4
    constf 1.5
    mulf
    arg 28
    local 28
    load4
    constf 0.75
    mulf
    arg 28
    local 28
    load4
    constf 1.0625
    mulf
    arg 28
    local 40
    const -12
    add
    load4
    local 32
    load4
    add
    arg 32
    local 20
    load4
    const 1
    add
    arg 20
    const turns
    const turns
    load4
    const 1
    add
    store4
    const turns
    load4
    const 10
    lti d_loop
    local 32
    load4
    local 28
    load4
    cvfi
    add
    ret
endp

; a dirty word copied out by a block copy, the string copy and a system call, and copied into
proc copies 48
    const 0
    arg 20
    const 0
    arg 32
    const 16909060
    arg 24
c_loop:
    local 32
    load4
    local 20
    load4
    add
    arg 24
    local 24
    load4
    const 7
    add
    arg 24
    local 24
    load4
    local 32
    load4
    bxor
    arg 24
    local 24
    load4
    const 3
    muli
    arg 24
    local 24
    load4
    const 1
    sub
    arg 24
    local 24
    load4
    const 0x40404040
    bor
    arg 24
    local 32
    load4
    local 20
    load4
    add
    arg 24
    local 24
    load4
    const 7
    add
    arg 24
    local 24
    load4
    local 32
    load4
    bxor
    arg 24
    local 24
    load4
    const 3
    muli
    arg 24
    local 24
    load4
    const 1
    sub
    arg 24
    local 24
    load4
    const 0x40404040
    bor
    arg 24
    const g
    local 40
    const -16
    add
    block_copy 4
    const g
    load4
    local 32
    load4
    add
    arg 32
    local 20
    load4
    const 77
    muli
    const h
    store4
    local 40
    const -16
    add
    const h
    block_copy 4
    local 24
    load4
    local 32
    load4
    add
    arg 32
    local 32
    load4
    local 20
    load4
    add
    arg 24
    local 24
    load4
    const 7
    add
    arg 24
    local 24
    load4
    local 32
    load4
    bxor
    arg 24
    local 24
    load4
    const 3
    muli
    arg 24
    local 24
    load4
    const 1
    sub
    arg 24
    local 24
    load4
    const 0x40404040
    bor
    arg 24
    local 32
    load4
    local 20
    load4
    add
    arg 24
    local 24
    load4
    const 7
    add
    arg 24
    local 24
    load4
    local 32
    load4
    bxor
    arg 24
    local 24
    load4
    const 3
    muli
    arg 24
    local 24
    load4
    const 1
    sub
    arg 24
    local 24
    load4
    const 0x40404040
    bor
    arg 24
    const g2
    arg 8
    local 40
    const -16
    add
    arg 12
    const 4
    arg 16
    syscall 102
    pop
    const g2
    load4
    local 32
    load4
    add
    arg 32
    local 32
    load4
    local 20
    load4
    add
    arg 24
    local 24
    load4
    const 7
    add
    arg 24
    local 24
    load4
    local 32
    load4
    bxor
    arg 24
    local 24
    load4
    const 3
    muli
    arg 24
    local 24
    load4
    const 1
    sub
    arg 24
    local 32
    load4
    local 20
    load4
    add
    arg 24
    local 24
    load4
    const 7
    add
    arg 24
    local 24
    load4
    local 32
    load4
    bxor
    arg 24
    local 24
    load4
    const 3
    muli
    arg 24
    local 24
    load4
    const 1
    sub
    arg 24
    local 40
    const -16
    add
    arg 8
    syscall 3
    local 32
    load4
    add
    arg 32
    local 20
    load4
    const 1
    add
    arg 20
    const turns
    const turns
    load4
    const 1
    add
    store4
    const turns
    load4
    const 10
    lti c_loop
    local 32
    load4
    ret
endp

; a callee's argument and a local it keeps in registers, read after its return
proc returns 48
    const 0
    arg 20
    const 0
    arg 32
r_loop:
    local 20
    load4
    arg 8
    call inner
    local 32
    load4
    add
    arg 32
    local 8
    load4
    local 32
    load4
    add
    arg 32
    local 40
    const -80
    add
    load4
    local 32
    load4
    add
    arg 32
    local 20
    load4
    const 1
    add
    arg 20
    const turns
    const turns
    load4
    const 1
    add
    store4
    const turns
    load4
    const 10
    lti r_loop
    local 32
    load4
    ret
endp

proc inner 64
    const 0
    arg 20
    const 5
    arg 24
i_loop:
    local 72
    local 72
    load4
    const 3
    muli
    const 1
    add
    store4
    local 24
    load4
    local 72
    load4
    add
    arg 24
    local 72
    local 72
    load4
    const 5
    muli
    const 1
    add
    store4
    local 24
    load4
    local 72
    load4
    add
    arg 24
    local 72
    local 72
    load4
    const 7
    muli
    const 1
    add
    store4
    local 24
    load4
    local 72
    load4
    add
    arg 24
    local 20
    load4
    const 1
    add
    arg 20
    local 20
    load4
    const 4
    lti i_loop
    local 72
    load4
    ret
endp

; narrow and unaligned frame loads of a dirty word; the square root of a dirty first argument
proc narrow 48
    const 0
    arg 20
    const 0
    arg 32
    const 287454020
    arg 24
    constf 2.0
    arg 8
n_loop:
    local 32
    load4
    local 20
    load4
    add
    arg 24
    local 24
    load4
    const 7
    add
    arg 24
    local 24
    load4
    local 32
    load4
    bxor
    arg 24
    local 24
    load4
    const 3
    muli
    arg 24
    local 24
    load4
    const 1
    sub
    arg 24
    local 24
    load1
    local 32
    load4
    add
    arg 32
    local 25
    load2
    local 32
    load4
    add
    arg 32
    local 22
    load4
    local 32
    load4
    add
    arg 32
    local 24
    load4
    sex8
    local 32
    load4
    add
    arg 32
    local 8
    load4
    constf 1.25
    mulf
    constf 0.25
    addf
    arg 8
    local 8
    load4
    constf 0.5
    mulf
    constf 0.25
    addf
    arg 8
    local 8
    load4
    constf 1.5
    mulf
    constf 0.25
    addf
    arg 8
    local 8
    load4
    constf 0.75
    mulf
    constf 0.25
    addf
    arg 8
    local 8
    load4
    constf 1.0625
    mulf
    constf 0.25
    addf
    arg 8
    syscall 106
    constf 1000.0
    mulf
    cvfi
    local 32
    load4
    add
    arg 32
    local 20
    load4
    const 1
    add
    arg 20
    const turns
    const turns
    load4
    const 1
    add
    store4
    const turns
    load4
    const 10
    lti n_loop
    local 32
    load4
    ret
endp

; a nested call of the module, through a system call, rewrites a dirty word
proc nested 48
    const 0
    arg 20
    const 0
    arg 32
    const 2
    arg 24
t_loop:
    local 32
    load4
    local 20
    load4
    add
    arg 24
    local 24
    load4
    const 7
    add
    arg 24
    local 24
    load4
    local 32
    load4
    bxor
    arg 24
    local 24
    load4
    const 3
    muli
    arg 24
    local 24
    load4
    const 1
    sub
    arg 24
    local 40
    const -16
    add
    arg 8
    syscall 2
    pop
    local 24
    load4
    local 32
    load4
    add
    arg 32
    local 20
    load4
    const 1
    add
    arg 20
    const turns
    const turns
    load4
    const 1
    add
    store4
    const turns
    load4
    const 10
    lti t_loop
    local 32
    load4
    ret
endp

; x = a * b + (the word of x, loaded through its address) on a dirty x
proc chain 48
    const 0
    arg 20
    constf 0.5
    arg 24
    constf 1.25
    arg 28
    constf -0.75
    arg 32
    constf 0.0
    arg 36
h_loop:
    local 24
    load4
    constf 0.5
    mulf
    local 28
    load4
    addf
    arg 24
    local 24
    load4
    constf 1.5
    mulf
    local 28
    load4
    addf
    arg 24
    local 24
    load4
    constf 0.25
    mulf
    local 28
    load4
    addf
    arg 24
    local 24
    load4
    constf 2.0
    mulf
    local 28
    load4
    addf
    arg 24
    local 24
    load4
    constf 0.75
    mulf
    local 28
    load4
    addf
    arg 24
    local 28
    load4
    local 32
    load4
    mulf
    local 40
    const -16
    add
    load4
    addf
    arg 24
    local 36
    load4
    local 24
    load4
    addf
    arg 36
    local 20
    load4
    const 1
    add
    arg 20
    const turns
    const turns
    load4
    const 1
    add
    store4
    const turns
    load4
    const 10
    lti h_loop
    local 36
    load4
    constf 1000.0
    mulf
    cvfi
    ret
endp

; an integer update fused in place on a float word kept in a register
proc fused 48
    const 0
    arg 20
    const 0
    arg 32
    constf 1.5
    arg 24
f_loop:
    local 24
    load4
    constf 1.25
    mulf
    arg 24
    local 24
    load4
    constf 0.5
    mulf
    arg 24
    local 24
    load4
    constf 1.5
    mulf
    arg 24
    local 24
    load4
    constf 0.75
    mulf
    arg 24
    local 24
    load4
    constf 1.0625
    mulf
    arg 24
    local 24
    local 24
    load4
    const 1
    add
    store4
    local 24
    load4
    constf 1000.0
    mulf
    cvfi
    local 32
    load4
    add
    arg 32
    local 20
    load4
    const 1
    add
    arg 20
    const turns
    const turns
    load4
    const 1
    add
    store4
    const turns
    load4
    const 10
    lti f_loop
    local 32
    load4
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

proc nop 8
    const 0
    ret
endp

;! case 0 0 same
;! case 1 0 same
;! case 2 0 same
;! case 3 0 same
;! case 4 0 same
;! case 5 0 same
;! case 6 0 same
;! case 8 0 same
;! case 9 0 same
;! case 9 1 same
;! case 9 2 same
;! case 0 1 same
;! case 0 2 same
