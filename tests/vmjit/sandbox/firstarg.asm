; A callee that reads its first argument at once, called directly after the
; caller's word for it changed behind its OP_ARG: by a computed store, by a
; block copy, written as a float, and called through the pointer table and
; directly in turn; and the argument used as a data address (in range, past
; the region, below it). vmMain(n, arg).
.data
source: .word 500
.bss
cell: .space 16
.code
proc main 32
    local 40
    load4
    const 0
    eq c0
    local 40
    load4
    const 1
    eq c1
    local 40
    load4
    const 2
    eq c2
    local 40
    load4
    const 3
    eq c3
    local 40
    load4
    const 4
    eq c4
    const -1
    ret
; word 8 written again through its address after the OP_ARG
c0:
    local 44
    load4
    arg 8
    local 8
    const 0
    add
    local 44
    load4
    const 1000
    add
    store4
    call triple
    ret
; word 8 written again by a block copy after the OP_ARG
c1:
    local 44
    load4
    arg 8
    local 8
    const source
    block_copy 4
    call triple
    ret
; the argument as a float's bits, then as an integer
c2:
    local 44
    load4
    cvif
    arg 8
    call triple
    arg 28
    local 44
    load4
    arg 8
    call triple
    local 28
    load4
    add
    ret
; ten turns, the callee through the table on odd ones
c3:
    const 0
    arg 20
    const 0
    arg 24
c3_loop:
    local 24
    load4
    arg 8
    local 24
    load4
    const 1
    band
    const 0
    eq c3_direct
    const triple
    call
    arg 28
    jump c3_sum
c3_direct:
    call triple
    arg 28
c3_sum:
    local 20
    load4
    local 28
    load4
    add
    arg 20
    local 24
    load4
    const 1
    add
    arg 24
    local 24
    load4
    const 10
    lti c3_loop
    local 20
    load4
    ret
; the argument is a data address
c4:
    local 44
    load4
    arg 8
    call fetch
    ret
endp

proc triple 8
    local 16
    load4
    const 3
    muli
    const 1
    add
    ret
endp

proc fetch 8
    local 16
    load4
    load4
    local 16
    load4
    const 4
    add
    load4
    add
    ret
endp
;! case 0 5 same
;! case 1 5 same
;! case 2 7 same
;! case 3 0 same
;! case 4 0 same
;! case 4 @cell any
;! case 4 0x100000 any
;! case 4 0x7ffffffc any
;! case 4 -64 any
