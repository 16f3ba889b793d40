; vmMain(0): square root of 2.25 through system call 106.
; vmMain(1): the bounded string copy of system call 102 into dst, count 8.
; vmMain(2): the same copy to an address past the region (dataMask + 1 + dst).
.data
dst: .word 0x11111111, 0x22222222, 0x33333333, 0x44444444
.lit
text: .string "abc"
.code
proc main 32
    local 40
    load4
    const 1
    eq copy
    local 40
    load4
    const 2
    eq wild
    constf 2.25
    arg 8
    syscall 106
    ret
copy:
    const dst
    arg 8
    const text
    arg 12
    const 8
    arg 16
    syscall 102
    pop
    const dst
    load4
    ret
wild:
    const 0x8000
    const 0x8000
    add
    const dst
    add
    arg 8
    const text
    arg 12
    const 8
    arg 16
    syscall 102
    pop
    const dst
    load4
    ret
endp
