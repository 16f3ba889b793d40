; Benchmark kernels: vmMain(kernel, n) runs kernel n times over.
;   0 integer loop   s += (i * i) ^ (i >> 3)
;   1 float math     x = x * 0.999 + 0.5; y = (y + x * x) * 0.001
;   2 memory copy    dst[i & 1023] = src[i & 1023]
;   3 calls          s = add3(s, i)
;   4 system calls   s = system call 0 (s, i) = s * 3 + i
.bss
src: .space 4096
dst: .space 4096
.code
proc main 64
    local 72
    load4
    const 0
    eq k0
    local 72
    load4
    const 1
    eq k1
    local 72
    load4
    const 2
    eq k2
    local 72
    load4
    const 3
    eq k3
    local 72
    load4
    const 4
    eq k4
    const -1
    ret
k0:
    local 16
    const 0
    store4
    local 20
    const 0
    store4
k0_top:
    local 16
    load4
    local 76
    load4
    gei k0_end
    local 20
    local 20
    load4
    local 16
    load4
    local 16
    load4
    muli
    local 16
    load4
    const 3
    rshi
    bxor
    add
    store4
    local 16
    local 16
    load4
    const 1
    add
    store4
    jump k0_top
k0_end:
    local 20
    load4
    ret
k1:
    local 16
    const 0
    store4
    local 24
    constf 1.0
    store4
    local 28
    constf 0.0
    store4
k1_top:
    local 16
    load4
    local 76
    load4
    gei k1_end
    local 24
    local 24
    load4
    constf 0.999
    mulf
    constf 0.5
    addf
    store4
    local 28
    local 28
    load4
    local 24
    load4
    local 24
    load4
    mulf
    addf
    constf 0.001
    mulf
    store4
    local 16
    local 16
    load4
    const 1
    add
    store4
    jump k1_top
k1_end:
    local 28
    load4
    ret
k2:
    local 16
    const 0
    store4
k2_top:
    local 16
    load4
    local 76
    load4
    gei k2_end
    local 16
    load4
    const 1023
    band
    const 2
    lsh
    const dst
    add
    local 16
    load4
    const 1023
    band
    const 2
    lsh
    const src
    add
    load4
    store4
    local 16
    local 16
    load4
    const 1
    add
    store4
    jump k2_top
k2_end:
    const dst
    load4
    ret
k3:
    local 16
    const 0
    store4
    local 20
    const 0
    store4
k3_top:
    local 16
    load4
    local 76
    load4
    gei k3_end
    local 20
    load4
    arg 8
    local 16
    load4
    arg 12
    local 20
    call add3
    store4
    local 16
    local 16
    load4
    const 1
    add
    store4
    jump k3_top
k3_end:
    local 20
    load4
    ret
k4:
    local 16
    const 0
    store4
    local 20
    const 0
    store4
k4_top:
    local 16
    load4
    local 76
    load4
    gei k4_end
    local 20
    load4
    arg 8
    local 16
    load4
    arg 12
    local 20
    syscall 0
    store4
    local 16
    local 16
    load4
    const 1
    add
    store4
    jump k4_top
k4_end:
    local 20
    load4
    ret
endp

proc add3 16
    local 24
    load4
    local 28
    load4
    add
    const 3
    add
    ret
endp
