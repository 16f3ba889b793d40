; Frame words whose new values wait in registers, read or overwritten in part
; before the wait ends: a load that starts below the frame and ends in its first
; word, a load and a one-byte store through pointers at words, and frame stores
; that overlap a word in part. vmMain(n, arg).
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
c0: ; bytes -2 to 1 of the frame: two of them the first word's
    local 0
    local 44
    load4
    store4
    local 0
    const 2
    sub
    load4
    ret
c1: ; the word itself through a pointer
    local 12
    local 44
    load4
    store4
    local 8
    const 4
    add
    load4
    ret
c2: ; one byte of it stored through a pointer, then the word read as a local
    local 16
    local 44
    load4
    store4
    local 8
    const 9
    add
    const 0x7f
    store1
    local 16
    load4
    ret
c3: ; frame stores across the word's edges
    local 20
    local 44
    load4
    store4
    local 24
    local 44
    load4
    store4
    local 22
    const 0x1234
    store2
    local 27
    local 44
    load4
    store4
    local 20
    load4
    local 24
    load4
    bxor
    local 28
    load2
    add
    ret
endp
;! case 0 0x11223344 same
;! case 1 0x11223344 same
;! case 2 0x11223344 same
;! case 3 0x11223344 same
;! case 3 -1 same
