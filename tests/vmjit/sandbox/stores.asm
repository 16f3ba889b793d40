; Stores through an untested address while registers hold frame words: a
; compiled store below the frame may skip the region test, one at or above it
; is tested and the words are loaded again. Relative to a frame word (case 0,
; 1: a byte), at an absolute address (case 2, the address also a frame word's
; value; case 3: a float value). vmMain(n, arg); the region is 64 KB and the
; frame lies at its end.
.magic ver2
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
c0:
    local 44
    load4
    arg 20
    const 7
    arg 24
    local 20
    local 44
    load4
    add
    const 0x5A5A5A5A
    store4
    local 20
    load4
    local 24
    load4
    add
    ret
c1:
    local 44
    load4
    arg 20
    const 7
    arg 24
    local 20
    local 44
    load4
    add
    const 0xA5
    store1
    local 20
    load4
    local 24
    load4
    add
    ret
c2:
    local 44
    load4
    arg 20
    local 44
    load4
    const 0x5A5A5A5A
    store4
    local 20
    load4
    ret
c3:
    constf 1.5
    arg 16
    local 16
    load4
    local 16
    load4
    addf
    arg 20
    local 44
    load4
    local 20
    load4
    store4
    local 16
    load4
    ret
endp

;! case 0 0 same
;! case 0 2 same
;! case 0 -4 same
;! case 0 -16 same
;! case 0 -20 same
;! case 0 -21 same
;! case 0 -24 same
;! case 0 -4096 same
;! case 0 12 any
;! case 0 16 same
;! case 0 32 same
;! case 0 35 any
;! case 0 36 any
;! case 1 0 same
;! case 1 1 same
;! case 1 3 same
;! case 1 -20 same
;! case 1 -21 same
;! case 1 35 same
;! case 2 0x100 same
;! case 2 0xffc4 same
;! case 2 0xffc8 same
;! case 2 0xffdc same
;! case 2 0xffde same
;! case 2 0xfffc same
;! case 2 0xfffd masked
;! case 2 0xfffe masked
;! case 2 0xffff masked
;! case 2 0x10000 masked
;! case 2 0x7fffffff masked
;! case 2 0x80000000 masked
;! case 2 0xffffffff masked
;! case 2 0xfffffffc masked
;! case 3 0x100 same
;! case 3 0xffd8 same
;! case 3 0xffdc same
;! case 3 0xfffc same
;! case 3 0xfffd masked
;! case 3 0x10000 masked
;! case 3 0xfffffffc masked
