; A local assigned on every way on from a call is not loaded again after it.
; Here the callee writes the caller's local through its frame, and one way
; after the call assigns the local while the other joins it unassigned: the
; join may find the local dirty, so a write-back there (before a computed
; load of the word) must store the callee's value, not a stale register.
; vmMain(n, arg).
.bss
.space 0x60000
.code
proc main 16
    local 24
    load4
    arg 8
    local 28
    load4
    arg 12
    call turns
    ret
endp

; x (local 16) in a register; four turns of: the sum takes 3x, g writes
; x = 100 + turn, odd turns assign x = 5; at the join a computed load reads
; x's word into the sum; then x = 7 and the sum takes x
proc turns 48
    local 16
    local 60
    load4
    store4
    local 24
    const 0
    store4
    local 28
    const 0
    store4
t_loop:
    local 28
    local 28
    load4
    local 16
    load4
    const 3
    mulu
    add
    store4
    local 24
    load4
    arg 8
    call g
    pop
    local 24
    load4
    const 1
    band
    const 0
    eq t_join
    local 16
    const 5
    store4
t_join:
    local 28
    local 28
    load4
    local 12
    const 4
    add
    load4
    add
    store4
t_on:
    local 16
    const 7
    store4
    local 28
    local 28
    load4
    local 16
    load4
    add
    store4
    local 24
    local 24
    load4
    const 1
    add
    store4
    local 24
    load4
    const 4
    lti t_loop
    local 28
    load4
    local 16
    load4
    add
    ret
endp

; the caller's x is 16 bytes into its frame: 16 + 16 from here
proc g 16
    local 32
    local 24
    load4
    const 100
    add
    store4
    const 0
    ret
endp
;! case 0 0 same
;! case 0 -9 same
