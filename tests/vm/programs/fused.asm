; The shapes the interpreter runs as one record: branches on a local, direct
; calls and jumps, values and results straight to the frame, two locals and an
; operation or a branch, a constant and a local, pointers through locals.
; vmMain(cmd, a): frame 48, cmd at 56, a at 60.
.bss
buf:
    .space 8

.code
proc vmMain 48
    local 56
    load4
    const 0
    eq c0
    local 56
    load4
    const 1
    eq c1
    local 56
    load4
    const 2
    eq c2
    local 56
    load4
    const 3
    eq c3
    local 56
    load4
    const 4
    eq c4
    local 56
    load4
    const 5
    eq c5
    local 56
    load4
    const 6
    eq c6
    local 56
    load4
    const 7
    eq c7
    local 56
    load4
    const 8
    eq c8
    local 56
    load4
    const 9
    eq c9
    local 56
    load4
    const 10
    eq c10
    local 56
    load4
    const 11
    eq c11
    local 56
    load4
    const 12
    eq c12
    local 56
    load4
    const 13
    eq c13
    const -1
    ret

; 0 + 1 + ... + a-1: local 8 counts in place, local 12 sums
c0:
    local 8
    const 0
    store4
    local 12
    const 0
    store4
c0_next:
    local 8
    load4
    const 100000
    gti c0_done
    local 8
    load4
    local 60
    load4
    gei c0_done
    local 12
    local 12
    load4
    local 8
    load4
    add
    store4
    local 8
    local 8
    load4
    const 1
    add
    store4
    const c0_next
    jump
c0_done:
    local 12
    load4
    ret

; f3(7, a, a + 3)
c1:
    const 7
    arg 8
    local 60
    load4
    arg 12
    local 60
    load4
    const 3
    add
    arg 16
    const f3
    call
    ret

; 1.5 and 2.5 through the float forms, then integers from them and a
c2:
    constf 1.5
    arg 8
    constf 2.5
    arg 12
    local 8
    load4
    local 12
    load4
    mulf
    local 8
    load4
    local 12
    load4
    addf
    addf
    arg 16
    local 16
    load4
    local 8
    load4
    subf
    constf 2.0
    divf
    arg 20
    local 20
    load4
    constf 4.0
    mulf
    arg 24
    local 24
    load4
    constf 0.5
    subf
    arg 28
    local 28
    load4
    cvfi
    local 60
    load4
    const 1
    add
    add
    arg 32
    local 24
    load4
    cvfi
    local 20
    load4
    cvfi
    sub
    arg 36
    local 28
    load4
    cvfi
    local 20
    load4
    cvfi
    muli
    arg 40
    local 28
    load4
    cvfi
    local 20
    load4
    cvfi
    bxor
    arg 44
    local 32
    load4
    local 36
    load4
    add
    local 40
    load4
    add
    local 44
    load4
    add
    ret

; buf[0] = a and buf[1] = a through a pointer local; buf[1] + a + buf[0]
c3:
    const buf
    arg 8
    local 8
    load4
    local 60
    load4
    store4
    local 8
    load4
    load4
    arg 12
    local 8
    load4
    const 4
    add
    local 12
    load4
    store4
    local 8
    load4
    const 4
    add
    load4
    arg 16
    local 16
    load4
    local 12
    load4
    add
    const buf
    load4
    add
    ret

; a against 5 in local 12, signed, unsigned and equal (bits 1, 2, 4), then
; a + 5, a - 5, (a - 5) ^ 5 and 3 * (a + 5) straight to the frame:
; bits + 100 * (a + 5) + 10000 * (a - 5) + 7 * ((a - 5) ^ 5) + 3 * (a + 5)
c4:
    const 5
    arg 12
    const 0
    arg 16
    local 60
    load4
    local 12
    load4
    gei c4_unsigned
    local 16
    const 1
    store4
c4_unsigned:
    local 60
    load4
    local 12
    load4
    geu c4_equal
    local 16
    local 16
    load4
    const 2
    bor
    store4
c4_equal:
    local 60
    load4
    local 12
    load4
    ne c4_sums
    local 16
    local 16
    load4
    const 4
    bor
    store4
c4_sums:
    local 60
    load4
    local 12
    load4
    add
    arg 20
    local 60
    load4
    local 12
    load4
    sub
    arg 24
    local 24
    load4
    local 12
    load4
    bxor
    arg 28
    const 3
    local 20
    load4
    muli
    arg 32
    local 16
    load4
    local 20
    load4
    const 100
    muli
    add
    local 24
    load4
    const 10000
    muli
    add
    local 28
    load4
    const 7
    muli
    add
    local 32
    load4
    add
    ret

; x = a and y = 2.5 as floats: x * y, y - x, x + y, 10 - x, 231 / (x + y) to the
; frame, then (3 - (y - x)) + 2 * x * y + (1 + x) + 77 / (x + y) and (10 - x) / 2 - x;
; 4 * the sum of all
c5:
    local 60
    load4
    cvif
    arg 8
    constf 2.5
    arg 12
    local 8
    load4
    local 12
    load4
    mulf
    arg 16
    local 12
    load4
    local 8
    load4
    subf
    arg 20
    local 8
    load4
    local 12
    load4
    addf
    arg 24
    constf 10.0
    local 8
    load4
    subf
    arg 28
    constf 231.0
    local 24
    load4
    divf
    arg 32
    constf 3.0
    local 20
    load4
    subf
    constf 2.0
    local 16
    load4
    mulf
    addf
    constf 1.0
    local 8
    load4
    addf
    addf
    constf 77.0
    local 24
    load4
    divf
    addf
    arg 36
    local 28
    load4
    constf 0.5
    mulf
    local 8
    load4
    subf
    arg 40
    local 16
    load4
    local 20
    load4
    addf
    local 24
    load4
    addf
    local 28
    load4
    addf
    local 32
    load4
    addf
    local 36
    load4
    addf
    local 40
    load4
    addf
    constf 4.0
    mulf
    cvfi
    ret

; through a pointer local p = buf + a: buf[0] = 1234, buf[1] = 2.5, then
; *p, and 1 + *p and (float)*p + p[1] to the frame: *p + (1 + *p) + (int)(... + p[1]);
; with x = 1.5, s = x * x + p[1] stored on to p[1], t = x * p[1] * 0.5, u = t + s + 0.4375:
; + 4 * u, and p[1] = x + s at the end
; (a = 65536: p is past the region, and masked it is buf again)
c6:
    const buf
    const 1234
    store4
    const buf + 4
    constf 2.5
    store4
    local 60
    load4
    const buf
    add
    arg 8
    local 8
    load4
    load4
    arg 12
    local 8
    load4
    const 4
    add
    arg 16
    const 1
    local 8
    load4
    load4
    add
    arg 20
    local 12
    load4
    cvif
    local 16
    load4
    load4
    addf
    arg 24
    constf 1.5
    arg 28
    local 28
    load4
    local 28
    load4
    mulf
    local 16
    load4
    load4
    addf
    arg 32
    local 16
    load4
    local 32
    load4
    store4
    local 28
    load4
    local 16
    load4
    load4
    mulf
    constf 0.5
    mulf
    arg 36
    local 36
    load4
    local 32
    load4
    addf
    constf 0.4375
    addf
    arg 40
    local 28
    load4
    local 32
    load4
    addf
    arg 44
    local 16
    load4
    local 44
    load4
    store4
    local 12
    load4
    local 20
    load4
    add
    local 24
    load4
    cvfi
    add
    local 40
    load4
    constf 4.0
    mulf
    cvfi
    add
    ret

; counting loops, each step and test one record: i from 0 by 3 while i < a (a
; local), summing i, then by 1 while i < 40 (a constant): the sum + 1000 * i
c7:
    const 0
    arg 8
    const 0
    arg 12
c7_up:
    local 12
    local 12
    load4
    local 8
    load4
    add
    store4
    local 8
    local 8
    load4
    const 3
    add
    store4
    local 8
    load4
    local 60
    load4
    lti c7_up
c7_count:
    local 8
    local 8
    load4
    const 1
    add
    store4
    local 8
    load4
    const 40
    lti c7_count
    local 12
    load4
    local 8
    load4
    const 1000
    muli
    add
    ret

; v = a < 0 ? 3 : 5 by two branches to a join; a >= 100: a + v, a >= 10: v + 7, else v
; (each return value and the branch's jump run straight on)
c8:
    local 60
    load4
    const 0
    gei c8_else
    local 8
    const 3
    store4
    const c8_join
    jump
c8_else:
    local 8
    const 5
    store4
c8_join:
    local 60
    load4
    const 100
    lti c8_small
    local 60
    load4
    local 8
    load4
    add
    ret
c8_small:
    local 60
    load4
    const 10
    lti c8_tiny
    local 8
    load4
    const 7
    add
    ret
c8_tiny:
    local 8
    load4
    ret

; f3(7, a, 2), the constant argument written last
c9:
    local 60
    load4
    arg 12
    const 2
    arg 16
    const 7
    arg 8
    const f3
    call
    ret

; an address made into a local and read through at once, comparisons' values to
; a local, and a scaled step through a made address: m = a & 65536, p = buf + m,
; x = *p (1234); g = a >u 3 and n = a <s 0, each by two stores to a join;
; p[1] = 1.5 * 3.0 + p[1] (2.5) through q = buf + 4 + m;
; x + 10 * g + 100 * n + 1000 * (int)p[1]
; (a = 65536: p and q are past the region, and masked they are buf again)
c10:
    const buf
    const 1234
    store4
    const buf + 4
    constf 2.5
    store4
    local 8
    constf 1.5
    store4
    local 12
    constf 3.0
    store4
    local 60
    load4
    const 65536
    band
    arg 40
    local 40
    load4
    const buf
    add
    arg 16
    local 16
    load4
    load4
    arg 20
    local 60
    load4
    const 3
    gtu c10_above
    local 24
    const 0
    store4
    const c10_g
    jump
c10_above:
    local 24
    const 1
    store4
c10_g:
    local 60
    load4
    const 0
    lti c10_negative
    local 28
    const 0
    store4
    const c10_n
    jump
c10_negative:
    local 28
    const 1
    store4
c10_n:
    local 40
    load4
    const buf + 4
    add
    arg 32
    local 8
    load4
    local 12
    load4
    mulf
    local 32
    load4
    load4
    addf
    arg 36
    local 32
    load4
    local 36
    load4
    store4
    local 20
    load4
    local 24
    load4
    const 10
    muli
    add
    local 28
    load4
    const 100
    muli
    add
    const buf + 4
    load4
    cvfi
    const 1000
    muli
    add
    ret

; a loop's frame copies and its test: s = 0, n = a; do { w16 = n; w20 = w16 - 1;
; s += w16; n = w20 } while (n > 0); s + 1000 * n: the copy to n goes first, then n
; is tested
c11:
    local 8
    const 0
    store4
    local 60
    load4
    arg 12
c11_loop:
    local 12
    load4
    arg 16
    local 16
    load4
    const -1
    add
    arg 20
    local 8
    local 8
    load4
    local 16
    load4
    add
    store4
    local 12
    local 20
    load4
    store4
    local 12
    load4
    const 0
    gti c11_loop
    local 12
    load4
    const 1000
    muli
    local 8
    load4
    add
    ret

; a sum kept in the frame, then a comparison's value: w16 = 7 + a, w20 = a >s 2;
; 10 * w16 + w20
c12:
    const 7
    local 60
    load4
    add
    arg 16
    local 60
    load4
    const 2
    gti c12_above
    local 20
    const 0
    store4
    const c12_join
    jump
c12_above:
    local 20
    const 1
    store4
c12_join:
    local 16
    load4
    const 10
    muli
    local 20
    load4
    add
    ret

; two products in a row: x = a as a float, y = 2.5; (int)(x * x - y * y)
c13:
    local 60
    load4
    cvif
    arg 16
    local 20
    constf 2.5
    store4
    local 16
    load4
    local 16
    load4
    mulf
    local 20
    load4
    local 20
    load4
    mulf
    subf
    cvfi
    ret
endp

; (x - y) * (z + y) + x, x first kept in local 8 by a frame-to-frame copy
proc f3 16
    local 8
    local 24
    load4
    store4
    local 24
    load4
    local 28
    load4
    sub
    local 32
    load4
    local 28
    load4
    add
    muli
    local 8
    load4
    add
    ret
endp

;! call 0 10 = 45
;! call 0 0 = 0
;! call 1 5 = 33
;! call 1 10 = -62
;! call 2 5 = 78
;! call 3 7 = 21
;!vm word @buf = 7
;! call 4 -1 = -59594
;! call 4 3 = -19208
;! call 4 5 = 1069
;! call 4 7 = 21285
;! call 5 3 = 394
;! call 5 1 = 466
;! call 6 0 = 3740
;!vm word @buf+4 = 0x40C80000
;!interp call 6 65536 = 3740
;!interp word @buf+4 = 0x40C80000
;! call 7 10 = 40018
;! call 7 0 = 40000
;! call 7 50 = 52408
;! call 8 -5 = 3
;! call 8 5 = 5
;! call 8 50 = 12
;! call 8 500 = 505
;! call 9 3 = 27
;! call 9 10 = -29
;! call 10 0 = 8234
;! call 10 3 = 8234
;! call 10 4 = 8244
;! call 10 -65537 = 8344
;!vm word @buf+4 = 0x40E00000
;!interp call 10 65536 = 8244
;!interp word @buf+4 = 0x40E00000
;! call 11 10 = 55
;! call 11 1 = 1
;! call 11 0 = -1000
;! call 11 -3 = -4003
;! call 12 5 = 121
;! call 12 2 = 90
;! call 12 -1 = 60
;! call 13 3 = 2
;! call 13 1 = -5
