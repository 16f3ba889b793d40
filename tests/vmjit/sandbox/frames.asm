; Every frame-relative form the compilers fuse, at offsets whose words lie in the
; region whatever the frame (near) and at the largest the checker allows (far), in
; frames at the region's end, above the data near its start (programStack 64) and at it (0).
.data
top_near_str: .string "ab0"
top_far_str: .string "ab1"
bottom_near_str: .string "ab2"
bottom_far_str: .string "ab3"
floor0_str: .string "ab4"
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
c0:
    call top_near
    ret
c1:
    call top_far
    ret
c2:
    call bottom_near
    ret
c3:
    call bottom_far
    ret
c4:
    call floor0
    ret
endp
proc top_near 32
    local 52
    const 0x11223344
    store4
    local 55
    const 0x55
    store1
    local 54
    const 0x6677
    store2
    local 52
    local 52
    load4
    const 5
    add
    store4
    local 52
    local 52
    load4
    const 3
    sub
    store4
    local 52
    local 52
    load4
    const 0x0FFFFFF0
    band
    store4
    local 52
    local 52
    load4
    const 0x100
    bor
    store4
    local 52
    local 52
    load4
    store4
    local 16
    local 55
    load1
    sex8
    store4
    local 20
    local 54
    load2
    sex16
    store4
    local 24
    local 52
    load4
    local 16
    load4
    add
    store4
    local 28
    local 52
    load4
    local 20
    load4
    const 3
    muli
    sub
    store4
    local 52
    constf 2.5
    store4
    local 16
    local 52
    load4
    local 52
    load4
    mulf
    store4
    local 52
    local 16
    load4
    constf 0.5
    addf
    store4
    local 52
    load4
    constf 2.5
    gtf top_near_gt
    local 16
    load4
    ret
top_near_gt:
    local 52
    load4
    arg 8
    syscall 106
    arg 8
    syscall 103
    arg 8
    syscall 104
    cvfi
    arg 8
    local 8
    load4
    arg 12
    syscall 0
    arg 8
    local 16
    arg 8
    const top_near_str
    arg 12
    const 4
    arg 16
    syscall 102
    pop
    local 52
    load4
    local 8
    load4
    add
    local 16
    load4
    bxor
    local 24
    load4
    bxor
    local 28
    load4
    bxor
    ret
endp
proc top_far 32
    local 284
    const 0x11223344
    store4
    local 287
    const 0x55
    store1
    local 286
    const 0x6677
    store2
    local 284
    local 284
    load4
    const 5
    add
    store4
    local 284
    local 284
    load4
    const 3
    sub
    store4
    local 284
    local 284
    load4
    const 0x0FFFFFF0
    band
    store4
    local 284
    local 284
    load4
    const 0x100
    bor
    store4
    local 284
    local 284
    load4
    store4
    local 16
    local 287
    load1
    sex8
    store4
    local 20
    local 286
    load2
    sex16
    store4
    local 24
    local 284
    load4
    local 16
    load4
    add
    store4
    local 28
    local 284
    load4
    local 20
    load4
    const 3
    muli
    sub
    store4
    local 284
    constf 2.5
    store4
    local 16
    local 284
    load4
    local 284
    load4
    mulf
    store4
    local 284
    local 16
    load4
    constf 0.5
    addf
    store4
    local 284
    load4
    constf 2.5
    gtf top_far_gt
    local 16
    load4
    ret
top_far_gt:
    local 284
    load4
    arg 8
    syscall 106
    arg 8
    syscall 103
    arg 8
    syscall 104
    cvfi
    arg 8
    local 8
    load4
    arg 12
    syscall 0
    arg 8
    local 16
    arg 8
    const top_far_str
    arg 12
    const 4
    arg 16
    syscall 102
    pop
    local 284
    load4
    local 8
    load4
    add
    local 16
    load4
    bxor
    local 24
    load4
    bxor
    local 28
    load4
    bxor
    ret
endp
proc bottom_near 65416
    local 65436
    const 0x11223344
    store4
    local 65439
    const 0x55
    store1
    local 65438
    const 0x6677
    store2
    local 65436
    local 65436
    load4
    const 5
    add
    store4
    local 65436
    local 65436
    load4
    const 3
    sub
    store4
    local 65436
    local 65436
    load4
    const 0x0FFFFFF0
    band
    store4
    local 65436
    local 65436
    load4
    const 0x100
    bor
    store4
    local 65436
    local 65436
    load4
    store4
    local 16
    local 65439
    load1
    sex8
    store4
    local 20
    local 65438
    load2
    sex16
    store4
    local 24
    local 65436
    load4
    local 16
    load4
    add
    store4
    local 28
    local 65436
    load4
    local 20
    load4
    const 3
    muli
    sub
    store4
    local 65436
    constf 2.5
    store4
    local 16
    local 65436
    load4
    local 65436
    load4
    mulf
    store4
    local 65436
    local 16
    load4
    constf 0.5
    addf
    store4
    local 65436
    load4
    constf 2.5
    gtf bottom_near_gt
    local 16
    load4
    ret
bottom_near_gt:
    local 65436
    load4
    arg 8
    syscall 106
    arg 8
    syscall 103
    arg 8
    syscall 104
    cvfi
    arg 8
    local 8
    load4
    arg 12
    syscall 0
    arg 8
    local 16
    arg 8
    const bottom_near_str
    arg 12
    const 4
    arg 16
    syscall 102
    pop
    local 65436
    load4
    local 8
    load4
    add
    local 16
    load4
    bxor
    local 24
    load4
    bxor
    local 28
    load4
    bxor
    ret
endp
proc bottom_far 65416
    local 65668
    const 0x11223344
    store4
    local 65671
    const 0x55
    store1
    local 65670
    const 0x6677
    store2
    local 65668
    local 65668
    load4
    const 5
    add
    store4
    local 65668
    local 65668
    load4
    const 3
    sub
    store4
    local 65668
    local 65668
    load4
    const 0x0FFFFFF0
    band
    store4
    local 65668
    local 65668
    load4
    const 0x100
    bor
    store4
    local 65668
    local 65668
    load4
    store4
    local 16
    local 65671
    load1
    sex8
    store4
    local 20
    local 65670
    load2
    sex16
    store4
    local 24
    local 65668
    load4
    local 16
    load4
    add
    store4
    local 28
    local 65668
    load4
    local 20
    load4
    const 3
    muli
    sub
    store4
    local 65668
    constf 2.5
    store4
    local 16
    local 65668
    load4
    local 65668
    load4
    mulf
    store4
    local 65668
    local 16
    load4
    constf 0.5
    addf
    store4
    local 65668
    load4
    constf 2.5
    gtf bottom_far_gt
    local 16
    load4
    ret
bottom_far_gt:
    local 65668
    load4
    arg 8
    syscall 106
    arg 8
    syscall 103
    arg 8
    syscall 104
    cvfi
    arg 8
    local 8
    load4
    arg 12
    syscall 0
    arg 8
    local 16
    arg 8
    const bottom_far_str
    arg 12
    const 4
    arg 16
    syscall 102
    pop
    local 65668
    load4
    local 8
    load4
    add
    local 16
    load4
    bxor
    local 24
    load4
    bxor
    local 28
    load4
    bxor
    ret
endp
proc floor0 65480
    local 65500
    const 0x11223344
    store4
    local 65503
    const 0x55
    store1
    local 65502
    const 0x6677
    store2
    local 65500
    local 65500
    load4
    const 5
    add
    store4
    local 65500
    local 65500
    load4
    const 3
    sub
    store4
    local 65500
    local 65500
    load4
    const 0x0FFFFFF0
    band
    store4
    local 65500
    local 65500
    load4
    const 0x100
    bor
    store4
    local 65500
    local 65500
    load4
    store4
    local 16
    local 65503
    load1
    sex8
    store4
    local 20
    local 65502
    load2
    sex16
    store4
    local 24
    local 65500
    load4
    local 16
    load4
    add
    store4
    local 28
    local 65500
    load4
    local 20
    load4
    const 3
    muli
    sub
    store4
    local 65500
    constf 2.5
    store4
    local 16
    local 65500
    load4
    local 65500
    load4
    mulf
    store4
    local 65500
    local 16
    load4
    constf 0.5
    addf
    store4
    local 65500
    load4
    constf 2.5
    gtf floor0_gt
    local 16
    load4
    ret
floor0_gt:
    local 65500
    load4
    arg 8
    syscall 106
    arg 8
    syscall 103
    arg 8
    syscall 104
    cvfi
    arg 8
    local 8
    load4
    arg 12
    syscall 0
    arg 8
    local 16
    arg 8
    const floor0_str
    arg 12
    const 4
    arg 16
    syscall 102
    pop
    local 65500
    load4
    local 8
    load4
    add
    local 16
    load4
    bxor
    local 24
    load4
    bxor
    local 28
    load4
    bxor
    ret
endp
;! case 0 0 same
;! case 1 0 any
;! case 2 0 same
;! case 3 0 any
;! case 4 0 any
