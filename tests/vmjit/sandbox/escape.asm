; Transfers a hostile module makes to leave its procedures: vmMain(n, arg).
; The region is 64 KB; vmMain's frame lies at its end.
.magic ver2
.jumptargets big_inside main_inside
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
c0: ; a computed call to a marked record inside a procedure with a large frame
    local 16
    const big_inside
    store4
    local 16
    load4
    call
    ret
c1: ; a computed jump into that procedure
    local 16
    const big_inside
    store4
    local 16
    load4
    jump
c2: ; a computed jump back to this procedure's OP_ENTER
    local 16
    const 0
    store4
    local 16
    load4
    jump
c3: ; a computed jump to another procedure's OP_ENTER
    local 16
    const big
    store4
    local 16
    load4
    jump
c4: ; a computed jump to the argument
    local 44
    load4
    jump
c5: ; a computed call to the argument
    local 44
    load4
    call
    ret
c6: ; a computed call to a marked record of this procedure
    local 16
    const main_inside
    store4
    local 16
    load4
    call
    ret
main_inside:
    const 3
    ret
endp

proc big 65532
big_inside:
    local 60000
    load4
    local 60000
    local 60000
    load4
    const 1
    add
    store4
    local 65780
    local 65780
    load4
    const 7
    bor
    store4
    ret
endp
end:
;! case 0 0 stops
;! case 1 0 stops
;! case 2 0 stops
;! case 3 0 stops
;! case 4 -1 stops
;! case 4 19 stops
;! case 4 0x7fffffff stops
;! case 4 0x01000000 stops
;! case 4 @end stops
;! case 4 @big_inside stops
;! case 4 @big stops
;! case 4 @main_inside any
;! case 5 -1 any
;! case 5 19 stops
;! case 5 0x7fffffff stops
;! case 5 0x01000000 stops
;! case 5 @end stops
;! case 5 @big_inside stops
;! case 5 @main_inside stops
;! case 5 @big stops
;! case 6 0 stops
