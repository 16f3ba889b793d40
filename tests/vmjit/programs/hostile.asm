; Programs a hostile module could be: vmMain(n, arg) runs case n.
; The region is 64 KB (dataMask 0xFFFF); word 0 holds 0x1234567.
.magic ver2
.jumptargets other_inside notproc
.data
first: .word 0x1234567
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
c0: ; a computed jump into another procedure
    local 16
    const other_inside
    store4
    local 16
    load4
    jump
c1: ; a computed jump to an instruction that is no jump target
    local 16
    const mid
    store4
    local 16
    load4
    jump
c2: ; a computed call to instructionCount
    local 16
    const end
    store4
    local 16
    load4
    call
    ret
c3:
    call deep
    ret
c4:
    call pending
    ret
c5: ; load from dataMask + 1
    const 0x8000
    const 0x8000
    add
    load4
    ret
c6: ; store to dataMask + 1
    const 0x8000
    const 0x8000
    add
    const 9
    store4
    const 1
    ret
c7: ; a dispatcher refusing a pointer
    const 0x8000
    const 0x8000
    add
    arg 8
    syscall 3
    ret
c8: ; a computed jump to instructionCount
    local 16
    const end
    store4
    local 16
    load4
    jump
c9: ; a computed call to a jump target that is no procedure
    local 16
    const notproc
    store4
    local 16
    load4
    call
    ret
c10: ; recursion in a frame of 0 bytes: programStack does not move
    call flat
    ret
c11: ; recursion in the smallest frames that skip the host stack's test, each level calling the host
    call hosted
    ret
notproc:
    const 77
mid:
    ret
endp

proc other 16
    const 4
    pop
other_inside:
    const 5
    ret
endp

proc flat 0
    call flat
    ret
endp

proc deep 16
    call deep
    ret
endp

proc hosted 16
    const 1
    arg 8
    const 2
    arg 12
    syscall 0
    pop
    call hosted
    ret
endp

; keeps twenty values pending while it recurses
proc pending 16
    const 1
    const 1
    const 1
    const 1
    const 1
    const 1
    const 1
    const 1
    const 1
    const 1
    const 1
    const 1
    const 1
    const 1
    const 1
    const 1
    const 1
    const 1
    const 1
    const 1
    call pending
    pop
    pop
    pop
    pop
    pop
    pop
    pop
    pop
    pop
    pop
    pop
    pop
    pop
    pop
    pop
    pop
    pop
    pop
    pop
    pop
    ret
endp
end:
