; Float results that must be single precision in every back end: vmMain(n, arg).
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
    const -1
    ret
c0: ; to float and back
    local 44
    load4
    cvif
    cvfi
    ret
c1: ; a folded constant added
    local 44
    load4
    cvif
    constf 1.0
    addf
    cvfi
    ret
c2: ; a product, a quotient, a difference
    local 44
    load4
    cvif
    local 44
    load4
    cvif
    mulf
    constf 3.0
    divf
    local 44
    load4
    cvif
    subf
    cvfi
    ret
c3: ; a folded compare with the rounded value
    local 44
    load4
    cvif
    constf 16777216.0
    eqf yes
    const 0
    ret
c4: ; a compare of two converted neighbours
    local 44
    load4
    cvif
    local 44
    load4
    const 1
    sub
    cvif
    eqf yes
    const 0
    ret
c5: ; a square root of a converted value, used again
    local 44
    load4
    cvif
    arg 8
    syscall 106
    local 44
    load4
    cvif
    addf
    cvfi
    ret
c6: ; a converted value stored, then negated and converted back
    local 16
    local 44
    load4
    cvif
    store4
    local 16
    load4
    negf
    cvfi
    ret
yes:
    const 1
    ret
endp
;! case 0 16777217 same
;! case 0 0x7fffffff same
;! case 0 33554435 same
;! case 0 -16777217 same
;! case 0 3 same
;! case 0 0x80000000 same
;! case 0 2147483520 same
;! case 1 16777217 same
;! case 1 0x7fffffff same
;! case 1 33554435 same
;! case 1 -16777217 same
;! case 1 3 same
;! case 1 0x80000000 same
;! case 1 2147483520 same
;! case 2 16777217 same
;! case 2 0x7fffffff same
;! case 2 33554435 same
;! case 2 -16777217 same
;! case 2 3 same
;! case 2 0x80000000 same
;! case 2 2147483520 same
;! case 3 16777217 same
;! case 3 0x7fffffff same
;! case 3 33554435 same
;! case 3 -16777217 same
;! case 3 3 same
;! case 3 0x80000000 same
;! case 3 2147483520 same
;! case 4 16777217 same
;! case 4 0x7fffffff same
;! case 4 33554435 same
;! case 4 -16777217 same
;! case 4 3 same
;! case 4 0x80000000 same
;! case 4 2147483520 same
;! case 5 16777217 same
;! case 5 0x7fffffff same
;! case 5 33554435 same
;! case 5 -16777217 same
;! case 5 3 same
;! case 5 0x80000000 same
;! case 5 2147483520 same
;! case 6 16777217 same
;! case 6 0x7fffffff same
;! case 6 33554435 same
;! case 6 -16777217 same
;! case 6 3 same
;! case 6 0x80000000 same
;! case 6 2147483520 same
