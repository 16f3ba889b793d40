; Arguments a callee keeps in registers for its whole body, read and written
; also by address: through a pointer the caller passes, by a system call that
; reads the pointer, after the caller wrote the word again by a computed
; store, through a computed call next to a direct one, as floats, and in
; recursion down to the program stack's floor and to the host stack's limit.
; vmMain(n, arg); the bss makes the region 512 KB.
.bss
.space 0x60000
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
    const -1
    ret
; sum3(arg, &a, 5)
c0:
    local 44
    load4
    arg 8
    local 8
    arg 12
    const 5
    arg 16
    call sum3
    ret
; a written again through a computed address (arg is 0) after its OP_ARG
c1:
    local 44
    load4
    const 11
    add
    arg 8
    local 44
    load4
    local 8
    add
    const 99
    store4
    local 8
    arg 12
    const 5
    arg 16
    call sum3
    ret
; the same procedure through a direct and a computed call
c2:
    local 44
    load4
    arg 8
    local 8
    arg 12
    const 3
    arg 16
    call sum3
    arg 20
    local 44
    load4
    arg 8
    local 8
    arg 12
    const 3
    arg 16
    const sum3
    call
    local 20
    load4
    add
    ret
; recursion: to depth arg, each level reading its argument in a loop
c3:
    local 44
    load4
    arg 8
    call deep
    ret
; a float argument
c4:
    local 44
    load4
    cvif
    arg 8
    call fsum
    cvfi
    ret
; recursion in 12-byte frames, which test the host stack (no call in this
; image leaves a value beneath it: the entries skip the operand stack's test)
c5:
    local 44
    load4
    arg 8
    call small
    ret
endp

; ten turns of s += 2a + 2c + i with *b = 7 half-way, then + *b twice (a
; load and system call 3 through the pointer) + the frame words a and b
proc sum3 32
    local 24
    const 0
    store4
    local 20
    const 0
    store4
s3_loop:
    local 24
    local 24
    load4
    local 40
    load4
    add
    local 40
    load4
    add
    local 48
    load4
    add
    local 48
    load4
    add
    local 20
    load4
    add
    store4
    local 20
    load4
    const 4
    ne s3_next
    local 44
    load4
    const 7
    store4
s3_next:
    local 20
    local 20
    load4
    const 1
    add
    store4
    local 20
    load4
    const 10
    lti s3_loop
    local 24
    local 24
    load4
    local 44
    load4
    load4
    add
    store4
    local 44
    load4
    arg 8
    syscall 3
    local 24
    load4
    add
    local 40
    load4
    add
    local 44
    load4
    add
    ret
endp

; deep(n) = 4n + deep(n - 1), deep(0) = 0
proc deep 24
    local 12
    const 0
    store4
    local 16
    const 0
    store4
d_loop:
    local 12
    local 12
    load4
    local 32
    load4
    add
    local 32
    load4
    add
    store4
    local 16
    local 16
    load4
    const 1
    add
    store4
    local 16
    load4
    const 2
    lti d_loop
    local 32
    load4
    const 0
    eq d_end
    local 32
    load4
    const 1
    sub
    arg 8
    call deep
    local 12
    load4
    add
    ret
d_end:
    local 12
    load4
    ret
endp

; fsum(x) = 16x, by eight turns of s += x + x
proc fsum 16
    local 8
    const 0
    store4
    local 12
    const 0
    store4
f_loop:
    local 8
    local 8
    load4
    local 24
    load4
    addf
    local 24
    load4
    addf
    store4
    local 12
    local 12
    load4
    const 1
    add
    store4
    local 12
    load4
    const 8
    lti f_loop
    local 8
    load4
    ret
endp

; small(n) = 3n + small(n - 1), small(0) = 0; the loop's counter is the
; outgoing argument's word
proc small 12
    local 8
    const 0
    store4
sm_loop:
    local 8
    local 8
    load4
    local 20
    load4
    add
    local 20
    load4
    sub
    const 1
    add
    store4
    local 8
    load4
    const 2
    lti sm_loop
    local 20
    load4
    const 0
    eq sm_end
    local 20
    load4
    const 1
    sub
    arg 8
    call small
    local 20
    load4
    const 3
    mulu
    add
    ret
sm_end:
    const 0
    ret
endp
;! case 0 0 same
;! case 0 100 same
;! case 1 0 same
;! case 2 9 same
;! case 3 100 same
;! case 3 100000 stops
;! case 4 3 same
;! case 5 100 same
;! case 5 200000 stops
