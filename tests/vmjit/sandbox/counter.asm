; A loop counter's bound spares the stack guards of the accesses built from it
; (x86-64, under the reservation). Each case walks i (word 16) from a constant
; by a constant step up to a limit and reads *(base + i) while s (word 20),
; newer in its register than in its word, holds i ^ 0x5a5a0000; it returns i
; when the read finds s (so the read reached s's word through its guard), or
; -1 at the limit (-2 once base + i is past the region, where a run that misses s goes). A bound taken too small where the counter can get past it
; drops the guard: the read then misses s and the run ends elsewhere. Word 28
; tells the frame's address. vmMain(case, arg).
.bss
.space 0x20000
.code
proc main 32
    local 40
    load4
    const 0
    eq m_c0
    local 40
    load4
    const 1
    eq m_c1
    local 40
    load4
    const 2
    eq m_c2
    local 40
    load4
    const 3
    eq m_c3
    local 40
    load4
    const 4
    eq m_c4
    local 40
    load4
    const 5
    eq m_c5
    local 40
    load4
    const 6
    eq m_c6
    local 40
    load4
    const 7
    eq m_c7
    local 40
    load4
    const 8
    eq m_c8
    const -1
    ret
m_c0:
    local 44
    load4
    arg 8
    call c0
    ret
m_c1:
    local 44
    load4
    arg 8
    call c1
    ret
m_c2:
    local 44
    load4
    arg 8
    call c2
    ret
m_c3:
    local 44
    load4
    arg 8
    call c3
    ret
m_c4:
    local 44
    load4
    arg 8
    call c4
    ret
m_c5:
    local 44
    load4
    arg 8
    call c5
    ret
m_c6:
    local 44
    load4
    arg 8
    call c6
    ret
m_c7:
    local 44
    load4
    arg 8
    call c7
    ret
m_c8:
    local 44
    load4
    arg 8
    call c8
    ret
endp

; never meets the limit (another residue): it reaches the frame
proc c0 48
    const 0
    arg 16
    local 16
    load4
    const 0x5a5a0000
    bxor
    arg 20
c0_loop:
    const 0
    local 16
    load4
    add
    load4
    local 20
    load4
    eq c0_found
    local 20
    load4
    local 20
    load4
    ne c0_found
    local 16
    local 16
    load4
    const 4
    add
    store4
    local 16
    load4
    const 0x5a5a0000
    bxor
    arg 20
    const 0x40000
    const 0
    local 16
    load4
    add
    leu c0_out
    local 16
    load4
    const 0x1002
    ne c0_loop
    const -1
    ret
c0_out:
    const -2
    ret
c0_next:
    local 16
    load4
    const 4
    add
    ret
c0_found:
    local 16
    load4
    ret
endp

; meets it: every access stays below the stack
proc c1 48
    const 0
    arg 16
    local 16
    load4
    const 0x5a5a0000
    bxor
    arg 20
c1_loop:
    const 0
    local 16
    load4
    add
    load4
    local 20
    load4
    eq c1_found
    local 20
    load4
    local 20
    load4
    ne c1_found
    local 16
    load4
    const 4
    add
    arg 16
    local 16
    load4
    const 0x5a5a0000
    bxor
    arg 20
    const 0x40000
    const 0
    local 16
    load4
    add
    leu c1_out
    local 16
    load4
    const 0x1000
    ne c1_loop
    const -1
    ret
c1_out:
    const -2
    ret
c1_next:
    local 16
    load4
    const 4
    add
    ret
c1_found:
    local 16
    load4
    ret
endp

; a store through a computed address moves it up to s
proc c2 48
    const 0
    arg 16
    local 16
    load4
    const 0x5a5a0000
    bxor
    arg 20
c2_loop:
    const 0
    local 16
    load4
    add
    load4
    local 20
    load4
    eq c2_found
    local 20
    load4
    local 20
    load4
    ne c2_found
    local 16
    load4
    const 0x100
    ne c2_on
    local 28
    const 12
    sub
    local 28
    const 24
    sub
    store4
c2_on:
    local 16
    local 16
    load4
    const 4
    add
    store4
    local 16
    load4
    const 0x5a5a0000
    bxor
    arg 20
    const 0x40000
    const 0
    local 16
    load4
    add
    leu c2_out
    local 16
    load4
    const 0x1000
    ne c2_loop
    const -1
    ret
c2_out:
    const -2
    ret
c2_next:
    local 16
    load4
    const 4
    add
    ret
c2_found:
    local 16
    load4
    ret
endp

; a callee moves it up to s through the frame
proc c3 48
    const 0
    arg 16
    local 16
    load4
    const 0x5a5a0000
    bxor
    arg 20
c3_loop:
    const 0
    local 16
    load4
    add
    load4
    local 20
    load4
    eq c3_found
    local 20
    load4
    local 20
    load4
    ne c3_found
    local 16
    load4
    const 0x100
    ne c3_on
    local 28
    const 12
    sub
    arg 8
    local 28
    const 24
    sub
    arg 12
    call setword
    pop
c3_on:
    local 16
    load4
    const 4
    add
    arg 16
    local 16
    load4
    const 0x5a5a0000
    bxor
    arg 20
    const 0x40000
    const 0
    local 16
    load4
    add
    leu c3_out
    local 16
    load4
    const 0x1000
    ne c3_loop
    const -1
    ret
c3_out:
    const -2
    ret
c3_next:
    local 16
    load4
    const 4
    add
    ret
c3_found:
    local 16
    load4
    ret
endp

; starts high: the sum wraps, then walks to the frame
proc c4 48
    const 0xffff0000
    arg 16
    local 16
    load4
    const 0x5a5a0000
    bxor
    arg 20
c4_loop:
    const 65536
    local 16
    load4
    add
    load4
    local 20
    load4
    eq c4_found
    local 20
    load4
    local 20
    load4
    ne c4_found
    local 16
    local 16
    load4
    const 4
    add
    store4
    local 16
    load4
    const 0x5a5a0000
    bxor
    arg 20
    const 0x40000
    const 65536
    local 16
    load4
    add
    leu c4_out
    local 16
    load4
    const 0x1002
    ne c4_loop
    const -1
    ret
c4_out:
    const -2
    ret
c4_next:
    local 16
    load4
    const 4
    add
    ret
c4_found:
    local 16
    load4
    ret
endp

; starts at 0, 16 or 4 (joined in that order) by 8s: from 4 it never meets the limit (two reads a turn)
proc c5 48
    local 56
    load4
    const 1
    eq c5_four
    local 56
    load4
    const 2
    eq c5_sixteen
    const 0
    arg 16
    jump c5_start
c5_sixteen:
    const 16
    arg 16
    jump c5_start
c5_four:
    const 4
    arg 16
c5_start:
    local 16
    load4
    const 0x5a5a0000
    bxor
    arg 20
c5_loop:
    const 0
    local 16
    load4
    add
    load4
    local 20
    load4
    eq c5_found
    local 20
    load4
    local 20
    load4
    ne c5_found
    const 4
    local 16
    load4
    add
    load4
    local 20
    load4
    eq c5_next
    local 16
    local 16
    load4
    const 8
    add
    store4
    local 16
    load4
    const 0x5a5a0000
    bxor
    arg 20
    const 0x40000
    const 0
    local 16
    load4
    add
    leu c5_out
    local 16
    load4
    const 0x1000
    ne c5_loop
    const -1
    ret
c5_out:
    const -2
    ret
c5_next:
    local 16
    load4
    const 4
    add
    ret
c5_found:
    local 16
    load4
    ret
endp

; unsigned at most the largest word: always true
proc c6 48
    const 0
    arg 16
    local 16
    load4
    const 0x5a5a0000
    bxor
    arg 20
c6_loop:
    const 0
    local 16
    load4
    add
    load4
    local 20
    load4
    eq c6_found
    local 20
    load4
    local 20
    load4
    ne c6_found
    local 16
    load4
    const 4
    add
    arg 16
    local 16
    load4
    const 0x5a5a0000
    bxor
    arg 20
    const 0x40000
    const 0
    local 16
    load4
    add
    leu c6_out
    local 16
    load4
    const 0xffffffff
    leu c6_loop
    const -1
    ret
c6_out:
    const -2
    ret
c6_next:
    local 16
    load4
    const 4
    add
    ret
c6_found:
    local 16
    load4
    ret
endp

; signed below the limit: stays below the stack
proc c7 48
    const 0
    arg 16
    local 16
    load4
    const 0x5a5a0000
    bxor
    arg 20
c7_loop:
    const 0
    local 16
    load4
    add
    load4
    local 20
    load4
    eq c7_found
    local 20
    load4
    local 20
    load4
    ne c7_found
    local 16
    local 16
    load4
    const 4
    add
    store4
    local 16
    load4
    const 0x5a5a0000
    bxor
    arg 20
    const 0x40000
    const 0
    local 16
    load4
    add
    leu c7_out
    local 16
    load4
    const 0x1000
    lti c7_loop
    const -1
    ret
c7_out:
    const -2
    ret
c7_next:
    local 16
    load4
    const 4
    add
    ret
c7_found:
    local 16
    load4
    ret
endp

; unsigned below the limit: stays below the stack
proc c8 48
    const 0
    arg 16
    local 16
    load4
    const 0x5a5a0000
    bxor
    arg 20
c8_loop:
    const 0
    local 16
    load4
    add
    load4
    local 20
    load4
    eq c8_found
    local 20
    load4
    local 20
    load4
    ne c8_found
    local 16
    load4
    const 4
    add
    arg 16
    local 16
    load4
    const 0x5a5a0000
    bxor
    arg 20
    const 0x40000
    const 0
    local 16
    load4
    add
    leu c8_out
    local 16
    load4
    const 0x1000
    ltu c8_loop
    const -1
    ret
c8_out:
    const -2
    ret
c8_next:
    local 16
    load4
    const 4
    add
    ret
c8_found:
    local 16
    load4
    ret
endp

; *a = b
proc setword 8
    local 16
    load4
    local 20
    load4
    store4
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
;! case 7 0 same
;! case 8 0 same
;! case 5 1 same
;! case 5 2 same
