; Values calls return, used at once as data addresses: a system call's (which
; the host gives sign-extended to the pointer's width), and a procedure's
; through a direct and a computed call, each into a load and a store.
; vmMain(n, arg); the region is 64 KB.
.data
word: .word 0x11223344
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
    const -1
    ret
; the word at arg * 3
c0:
    local 44
    load4
    arg 8
    const 0
    arg 12
    syscall 0
    load4
    ret
; 0x55 to the byte at arg * 3
c1:
    local 44
    load4
    arg 8
    const 0
    arg 12
    syscall 0
    const 0x55
    store1
    const word
    load4
    ret
; the word at arg
c2:
    local 44
    load4
    arg 8
    call ident
    load4
    ret
; 0x66 to the byte at arg, through a computed call
c3:
    local 44
    load4
    arg 8
    const ident
    local 44
    load4
    const 0
    band
    add
    call
    const 0x66
    store1
    const word
    load4
    ret
endp
proc ident 8
    local 16
    load4
    ret
endp
;! case 0 0 same
;! case 0 0x2aaaaaab any
;! case 0 0x55555555 any
;! case 1 1 same
;! case 1 0x2aaaaaab any
;! case 1 0x55555555 any
;! case 2 0 same
;! case 2 0x80000000 any
;! case 2 -4 any
;! case 3 2 same
;! case 3 0x80000000 any
;! case 3 -1 any
