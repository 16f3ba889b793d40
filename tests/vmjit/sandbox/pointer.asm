; A pointer loaded from memory, then used as an address: gp = arg (the data
; word at 0), then stores and loads through gp. vmMain(n, arg); the region is 64 KB.
; Each case is one basic block after its label (the loop in case 8 has two).
.data
gp: .word 0
value: .word 0
pad: .word 0x01020304, 0x05060708, 0x090a0b0c, 0x0d0e0f10
.space 64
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
    local 40
    load4
    const 5
    eq c5
    local 40
    load4
    const 6
    eq c6
    local 40
    load4
    const 7
    eq c7
    local 40
    load4
    const 8
    eq c8
    local 40
    load4
    const 9
    eq c9
    local 40
    load4
    const 10
    eq c10
    local 40
    load4
    const 11
    eq c11
    const -1
    ret
c0:
    const 0
    local 44
    load4
    store4
    const 0
    load4
    const 0x41424344
    store4
    const 0
    ret
c1:
    const 0
    local 44
    load4
    store4
    const 0
    load4
    const 0x45
    store1
    const 0
    ret
c2:
    const 0
    local 44
    load4
    store4
    const 0
    load4
    const 0x4647
    store2
    const 0
    ret
c3:
    const 0
    local 44
    load4
    store4
    const 0
    load4
    local 40
    load4
    store4
    const 0
    ret
c4:
    const 0
    local 44
    load4
    store4
    const 0
    load4
    constf 1.5
    constf 2.25
    addf
    store4
    const 0
    ret
c5:
    const 0
    local 44
    load4
    store4
    local 16
    const 0
    load4
    store4
    local 16
    load4
    const 0x494a4b4c
    store4
    const 0
    ret
c6:
    const 0
    local 44
    load4
    store4
    const 4
    const 0
    load4
    load4
    const 0
    load4
    load2
    add
    const 0
    load4
    load1
    add
    store4
    const 0
    ret
c7:
    const 0
    local 44
    load4
    store4
    const 4
    const 0
    load4
    load4
    cvfi
    store4
    const 0
    ret
c8:
    const 0
    local 44
    load4
    store4
    local 16
    const 0
    load4
    store4
    local 20
    const 3
    store4
c8loop:
    local 16
    load4
    const 0x4d
    store1
    local 20
    local 20
    load4
    const 1
    sub
    store4
    local 20
    load4
    const 0
    ne c8loop
    const 0
    ret
c9:
    const 0
    local 44
    load4
    store4
    const 0
    load4
    local 40
    load4
    const 0
    add
    const 0
    load4
    local 40
    load4
    const 1
    add
    const 0
    load4
    local 40
    load4
    const 2
    add
    const 0
    load4
    local 40
    load4
    const 3
    add
    const 0
    load4
    local 40
    load4
    const 4
    add
    store4
    store4
    store4
    store4
    store4
    const 0
    load4
    const 80
    store4
    const 0
    load4
    const 81
    store4
    const 0
    load4
    const 82
    store4
    const 0
    load4
    const 83
    store4
    const 0
    load4
    const 84
    store4
    const 0
    ret
c10:
    const 0
    local 44
    load4
    store4
    const 0
    load4
    const 64
    block_copy 16
    const 0
    ret
c11:
    const 0
    local 44
    load4
    store4
    const 8
    const 0
    load4
    load1
    sex8
    store4
    const 0
    load4
    const 0
    load4
    load2
    sex16
    store4
    const 0
    ret
endp
;! case 0 0x100 any
;! case 0 0xfffc any
;! case 0 0xfffd any
;! case 0 0xfffe any
;! case 0 0xffff any
;! case 0 0x10000 any
;! case 0 0x100000 any
;! case 0 0x7fffffff any
;! case 0 0x80000000 any
;! case 0 -1 any
;! case 0 -2 any
;! case 0 -3 any
;! case 0 -4 any
;! case 1 0x100 any
;! case 1 0xfffc any
;! case 1 0xfffd any
;! case 1 0xfffe any
;! case 1 0xffff any
;! case 1 0x10000 any
;! case 1 0x100000 any
;! case 1 0x7fffffff any
;! case 1 0x80000000 any
;! case 1 -1 any
;! case 1 -2 any
;! case 1 -3 any
;! case 1 -4 any
;! case 2 0x100 any
;! case 2 0xfffc any
;! case 2 0xfffd any
;! case 2 0xfffe any
;! case 2 0xffff any
;! case 2 0x10000 any
;! case 2 0x100000 any
;! case 2 0x7fffffff any
;! case 2 0x80000000 any
;! case 2 -1 any
;! case 2 -2 any
;! case 2 -3 any
;! case 2 -4 any
;! case 3 0x100 any
;! case 3 0xfffc any
;! case 3 0xfffd any
;! case 3 0xfffe any
;! case 3 0xffff any
;! case 3 0x10000 any
;! case 3 0x100000 any
;! case 3 0x7fffffff any
;! case 3 0x80000000 any
;! case 3 -1 any
;! case 3 -2 any
;! case 3 -3 any
;! case 3 -4 any
;! case 4 0x100 any
;! case 4 0xfffc any
;! case 4 0xfffd any
;! case 4 0xfffe any
;! case 4 0xffff any
;! case 4 0x10000 any
;! case 4 0x100000 any
;! case 4 0x7fffffff any
;! case 4 0x80000000 any
;! case 4 -1 any
;! case 4 -2 any
;! case 4 -3 any
;! case 4 -4 any
;! case 5 0x100 any
;! case 5 0xfffc any
;! case 5 0xfffd any
;! case 5 0xfffe any
;! case 5 0xffff any
;! case 5 0x10000 any
;! case 5 0x100000 any
;! case 5 0x7fffffff any
;! case 5 0x80000000 any
;! case 5 -1 any
;! case 5 -2 any
;! case 5 -3 any
;! case 5 -4 any
;! case 6 0x100 any
;! case 6 0xfffc any
;! case 6 0xfffd any
;! case 6 0xfffe any
;! case 6 0xffff any
;! case 6 0x10000 any
;! case 6 0x100000 any
;! case 6 0x7fffffff any
;! case 6 0x80000000 any
;! case 6 -1 any
;! case 6 -2 any
;! case 6 -3 any
;! case 6 -4 any
;! case 7 0x100 any
;! case 7 0xfffc any
;! case 7 0xfffd any
;! case 7 0xfffe any
;! case 7 0xffff any
;! case 7 0x10000 any
;! case 7 0x100000 any
;! case 7 0x7fffffff any
;! case 7 0x80000000 any
;! case 7 -1 any
;! case 7 -2 any
;! case 7 -3 any
;! case 7 -4 any
;! case 8 0x100 any
;! case 8 0xfffc any
;! case 8 0xfffd any
;! case 8 0xfffe any
;! case 8 0xffff any
;! case 8 0x10000 any
;! case 8 0x100000 any
;! case 8 0x7fffffff any
;! case 8 0x80000000 any
;! case 8 -1 any
;! case 8 -2 any
;! case 8 -3 any
;! case 8 -4 any
;! case 9 0x100 any
;! case 9 0xfffc any
;! case 9 0xfffd any
;! case 9 0xfffe any
;! case 9 0xffff any
;! case 9 0x10000 any
;! case 9 0x100000 any
;! case 9 0x7fffffff any
;! case 9 0x80000000 any
;! case 9 -1 any
;! case 9 -2 any
;! case 9 -3 any
;! case 9 -4 any
;! case 10 0x100 any
;! case 10 0xfffc any
;! case 10 0xfffd any
;! case 10 0xfffe any
;! case 10 0xffff any
;! case 10 0x10000 any
;! case 10 0x100000 any
;! case 10 0x7fffffff any
;! case 10 0x80000000 any
;! case 10 -1 any
;! case 10 -2 any
;! case 10 -3 any
;! case 10 -4 any
;! case 11 0x100 any
;! case 11 0xfffc any
;! case 11 0xfffd any
;! case 11 0xfffe any
;! case 11 0xffff any
;! case 11 0x10000 any
;! case 11 0x100000 any
;! case 11 0x7fffffff any
;! case 11 0x80000000 any
;! case 11 -1 any
;! case 11 -2 any
;! case 11 -3 any
;! case 11 -4 any
