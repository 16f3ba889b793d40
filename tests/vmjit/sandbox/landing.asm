; A computed jump or call from another procedure into a loop whose counter
; the x86-64 compiler bounded would find the counter's register holding what
; the other procedure left there, and the loop's loads carry a displacement.
; Every back end refuses the transfer at every vm_rtChecks value; were one
; let through, the displaced access would still stay in the reservation.
; vmMain(0): the loop; vmMain(1, x): hop leaves x in its first register local
; and jumps into the loop; vmMain(2, x): the same with a computed call.
.magic ver2
.jumptargets w_loop
;! case 0 0 same
;! case 1 0xfffffff0 stops
;! case 1 0x7ffffff0 stops
;! case 1 0x1000 stops
;! case 2 0xfffffff0 stops
.bss
.space 0x40000
.code
proc main 16
    local 24
    load4
    const 0
    eq m_walk
    local 24
    load4
    const 1
    eq m_hop
    local 28
    load4
    arg 8
    const 1
    arg 12
    call hop
    ret
m_hop:
    local 28
    load4
    arg 8
    call hop
    ret
m_walk:
    call walk
    ret
endp

; i (16) from 0 by 4 to 0x100; s (20) sums *(i + 0x20000) and *(i + 0x30004)
proc walk 32
    const 0
    arg 16
    const 0
    arg 20
w_loop:
    local 20
    load4
    local 16
    load4
    const 0x20000
    add
    load4
    add
    local 16
    load4
    const 0x30004
    add
    load4
    add
    arg 20
    local 16
    local 16
    load4
    const 4
    add
    store4
    local 16
    load4
    const 0x100
    ne w_loop
    local 20
    load4
    ret
endp

; x (16) = the argument, read in a loop so that it lives in a register; then
; a computed jump (or with a second argument, a computed call) to the loop
proc hop 32
    local 40
    load4
    arg 16
    const 0
    arg 20
h_loop:
    local 16
    load4
    local 16
    load4
    add
    local 16
    load4
    sub
    arg 24
    local 20
    load4
    const 1
    add
    arg 20
    local 20
    load4
    const 1
    lti h_loop
    local 28
    const w_loop
    store4
    local 44
    load4
    const 0
    ne h_call
    local 28
    load4
    jump
h_call:
    local 28
    load4
    call
    ret
endp
