; Data accesses past the region, for the reservation's inaccessible pages:
; vmMain(n) runs case n. The region is 64 KB (dataMask 0xFFFF).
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
    const -1
    ret
c0: ; the first byte past the guard bytes (0x10000 + 1024)
    const 0x10000
    const 0x400
    add
    load1
    ret
c1: ; a 4-byte load whose last byte is past the guard bytes
    const 0x10000
    const 0x3FD
    add
    load4
    ret
c2: ; a store at the top of the 32-bit range, reaching past it
    const 0x7FFFFFFF
    const 0x7FFFFFFF
    add
    const 0
    add
    const 9
    store4
    const 1
    ret
c3: ; a load from the middle of the range, the address kept for a second access
    const 0x40000000
    const 0x40000000
    add
    local 16
    load4
    pop
    load2
    ret
c4: ; a store into the guard bytes: inside the allocation, reads back
    const 0x10000
    const 0x10
    add
    const 77
    store4
    const 0x10000
    const 0x10
    add
    load4
    ret
endp
