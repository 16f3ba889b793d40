; System calls see all 15 argument words, each sign-extended, however
; many of them the call's own block wrote: system call 4 folds them into
; one number by position. After a call that wrote them all, shorter calls
; (1, 4, 5 and no words) must still pass the older words. The frames hold
; every word a call reads, so compiled code and the interpreter see the same.
; Also: a computed system call, locals kept in registers around system
; calls in a loop, and a callee whose locals in its argument words are
; written back just before the call. vmMain(n, arg).
.bss
.space 0x60000
.code
proc main 96
    local 104
    load4
    const 6
    eq c6
    local 104
    load4
    const 7
    eq c7
; all fifteen words, then the call; case 0 returns its value, the others
; call again: 1, 4, 5 and no words of their own, and computed (case 5)
    const -2
    arg 64
    const 2147483646
    arg 60
    const -256
    arg 56
    const 255
    arg 52
    const -305419896
    arg 48
    const 305419896
    arg 44
    const -8
    arg 40
    const 7
    arg 36
    const -1073741825
    arg 32
    const 1073741824
    arg 28
    const -6789
    arg 24
    const 12345
    arg 20
    const -2147483648
    arg 16
    const 2147483647
    arg 12
    const -1
    arg 8
    syscall 4
    arg 88
    local 104
    load4
    const 0
    ne shorter
    local 88
    load4
    ret
shorter:
    local 104
    load4
    const 1
    eq c1
    local 104
    load4
    const 2
    eq c2
    local 104
    load4
    const 3
    eq c3
    local 104
    load4
    const 5
    eq c5
; case 4: no word of its own
    syscall 4
    ret
; case 3 writes words 5 to 1, case 2 words 4 to 1, case 1 word 1
c3:
    local 108
    load4
    const 84215045
    add
    arg 24
c2:
    local 108
    load4
    const 67372036
    add
    arg 20
    local 108
    load4
    const 50529027
    add
    arg 16
    local 108
    load4
    const 33686018
    add
    arg 12
c1:
    local 108
    load4
    const 16843009
    add
    arg 8
    syscall 4
    ret
c5:
    local 92
    const -5
    store4
    local 92
    load4
    call
    ret
c6:
    local 108
    load4
    arg 8
    call keep
    ret
c7:
    local 108
    load4
    arg 8
    call inner
    ret
endp

; five locals live across a system call in a loop of arg turns (arg >= 1)
proc keep 96
    local 80
    local 104
    load4
    const 80
    add
    store4
    local 84
    local 104
    load4
    const 84
    add
    store4
    local 88
    local 104
    load4
    const 88
    add
    store4
    local 92
    local 104
    load4
    const 92
    add
    store4
    local 76
    local 104
    load4
    store4
k_loop:
    local 80
    load4
    arg 8
    local 84
    load4
    arg 12
    syscall 4
    arg 68
    local 80
    local 80
    load4
    local 76
    load4
    add
    store4
    local 84
    local 84
    load4
    local 76
    load4
    add
    store4
    local 88
    local 88
    load4
    local 76
    load4
    add
    store4
    local 92
    local 92
    load4
    local 76
    load4
    add
    store4
    local 88
    local 88
    load4
    local 68
    load4
    add
    store4
    local 76
    local 76
    load4
    const 1
    sub
    store4
    local 76
    load4
    const 0
    gti k_loop
    local 80
    load4
    local 84
    load4
    add
    local 88
    load4
    add
    local 92
    load4
    bxor
    ret
endp

; locals at the argument words 4 and 6, changed in a loop and written back
; just before each system call; the call's own OP_ARGs are words 1 and 2
proc inner 80
    local 20
    local 88
    load4
    store4
    local 28
    const -3
    store4
    local 72
    const 3
    store4
    local 68
    const 0
    store4
i_loop:
    local 20
    local 20
    load4
    const -1000
    add
    store4
    local 28
    local 28
    load4
    local 20
    load4
    bxor
    store4
    local 28
    load4
    arg 12
    local 20
    load4
    arg 8
    syscall 4
    arg 76
    local 68
    local 68
    load4
    local 76
    load4
    add
    store4
    local 72
    local 72
    load4
    const 1
    sub
    store4
    local 72
    load4
    const 0
    gti i_loop
    local 68
    load4
    local 20
    load4
    add
    ret
endp
;! case 0 0 same
;! case 1 3 same
;! case 2 -7 same
;! case 3 100 same
;! case 4 0 same
;! case 5 -2 same
;! case 6 5 same
;! case 7 -123456 same
