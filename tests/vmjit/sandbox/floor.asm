; A program stack at or near the region's start when a system call calls the
; module again: the nested frame must not land below the region.
.code
proc main 32
    local 40
    load4
    const 7
    eq nested
    local 40
    load4
    const 100
    eq c0
    local 40
    load4
    const 101
    eq c1
    local 40
    load4
    const 102
    eq c2
    local 40
    load4
    const 103
    eq c3
    local 40
    load4
    const 104
    eq c4
    local 40
    load4
    const 105
    eq c5
    local 40
    load4
    const 106
    eq c6
    local 40
    load4
    const 107
    eq c7
    local 40
    load4
    const 108
    eq c8
    local 40
    load4
    const 109
    eq c9
    local 40
    load4
    const 110
    eq c10
    local 40
    load4
    const 111
    eq c11
    local 40
    load4
    const 112
    eq c12
    local 40
    load4
    const 113
    eq c13
    local 40
    load4
    const 114
    eq c14
    local 40
    load4
    const 115
    eq c15
    local 40
    load4
    const 116
    eq c16
    local 40
    load4
    const 117
    eq c17
    local 40
    load4
    const 118
    eq c18
    local 40
    load4
    const 119
    eq c19
    local 40
    load4
    const 120
    eq c20
    const -1
    ret
nested: ; the call a system call makes: arg * 2 + 1
    local 44
    load4
    const 2
    muli
    const 1
    add
    ret
c0:
    call big0
    ret
c1:
    call big1
    ret
c2:
    call big2
    ret
c3:
    call big3
    ret
c4:
    call big4
    ret
c5:
    call big5
    ret
c6:
    call big6
    ret
c7:
    call big7
    ret
c8:
    call big8
    ret
c9:
    call big9
    ret
c10:
    call big10
    ret
c11:
    call big11
    ret
c12:
    call big12
    ret
c13:
    call big13
    ret
c14:
    call big14
    ret
c15:
    call big15
    ret
c16:
    call big16
    ret
c17:
    call big17
    ret
c18:
    call big18
    ret
c19:
    call big19
    ret
c20:
    call big20
    ret
endp
proc big0 65480
    const 1
    arg 8
    local 8
    syscall 2
    store4
    local 8
    load4
    ret
endp
proc big1 65476
    const 2
    arg 8
    local 8
    syscall 2
    store4
    local 8
    load4
    ret
endp
proc big2 65472
    const 3
    arg 8
    local 8
    syscall 2
    store4
    local 8
    load4
    ret
endp
proc big3 65468
    const 4
    arg 8
    local 8
    syscall 2
    store4
    local 8
    load4
    ret
endp
proc big4 65464
    const 5
    arg 8
    local 8
    syscall 2
    store4
    local 8
    load4
    ret
endp
proc big5 65460
    const 6
    arg 8
    local 8
    syscall 2
    store4
    local 8
    load4
    ret
endp
proc big6 65456
    const 7
    arg 8
    local 8
    syscall 2
    store4
    local 8
    load4
    ret
endp
proc big7 65452
    const 8
    arg 8
    local 8
    syscall 2
    store4
    local 8
    load4
    ret
endp
proc big8 65448
    const 9
    arg 8
    local 8
    syscall 2
    store4
    local 8
    load4
    ret
endp
proc big9 65444
    const 10
    arg 8
    local 8
    syscall 2
    store4
    local 8
    load4
    ret
endp
proc big10 65440
    const 11
    arg 8
    local 8
    syscall 2
    store4
    local 8
    load4
    ret
endp
proc big11 65436
    const 12
    arg 8
    local 8
    syscall 2
    store4
    local 8
    load4
    ret
endp
proc big12 65432
    const 13
    arg 8
    local 8
    syscall 2
    store4
    local 8
    load4
    ret
endp
proc big13 65428
    const 14
    arg 8
    local 8
    syscall 2
    store4
    local 8
    load4
    ret
endp
proc big14 65424
    const 15
    arg 8
    local 8
    syscall 2
    store4
    local 8
    load4
    ret
endp
proc big15 65420
    const 16
    arg 8
    local 8
    syscall 2
    store4
    local 8
    load4
    ret
endp
proc big16 65416
    const 17
    arg 8
    local 8
    syscall 2
    store4
    local 8
    load4
    ret
endp
proc big17 65412
    const 18
    arg 8
    local 8
    syscall 2
    store4
    local 8
    load4
    ret
endp
proc big18 65408
    const 19
    arg 8
    local 8
    syscall 2
    store4
    local 8
    load4
    ret
endp
proc big19 65404
    const 20
    arg 8
    local 8
    syscall 2
    store4
    local 8
    load4
    ret
endp
proc big20 65400
    const 21
    arg 8
    local 8
    syscall 2
    store4
    local 8
    load4
    ret
endp
;! case 100 0 any
;! case 101 0 any
;! case 102 0 any
;! case 103 0 any
;! case 104 0 any
;! case 105 0 any
;! case 106 0 any
;! case 107 0 any
;! case 108 0 any
;! case 109 0 any
;! case 110 0 any
;! case 111 0 any
;! case 112 0 any
;! case 113 0 any
;! case 114 0 any
;! case 115 0 any
;! case 116 0 any
;! case 117 0 any
;! case 118 0 any
;! case 119 0 any
;! case 120 0 any
