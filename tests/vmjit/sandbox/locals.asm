; Frame words the x86-64 compiler keeps in registers for a whole procedure (a
; loop's counter and sum), written behind the compiler's back half-way through
; the loop: through a computed address, a block copy, system calls, a nested
; call of the module and a callee's frame (also where the word is read only
; past a computed jump); and while the operand stack still holds the local's
; old value. Recursion with such words, to a depth
; near the program stack's floor and past it. The bss makes the region large
; enough for a program stack above the data (256 KB).
.data
thousand: .word 1000
abc: .string "abc"
.bss
.space 0x20000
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
    const 100
    eq c100
    local 40
    load4
    const 101
    eq c101
    local 40
    load4
    const 102
    eq c102
    local 40
    load4
    const 200
    eq c200
    local 40
    load4
    const 201
    eq c201
    local 40
    load4
    const 202
    eq c202
    const -1
    ret
c0:
    call written0
    ret
c1:
    call written1
    ret
c2:
    call written2
    ret
c3:
    call written3
    ret
c4:
    call written4
    ret
c5:
    call written5
    ret
c6:
    call written6
    ret
c7:
    local 44
    load4
    const 0
    eq c7_loop
    local 44
    load4
    const 1000
    store4
    const 0
    ret
c7_loop:
    call written7
    ret
c8:
    call written8
    ret
c9:
    call written9
    ret
c100:
    local 44
    load4
    arg 8
    call rec
    ret
c101:
    local 44
    load4
    arg 8
    call line
    ret
c102:
    local 44
    load4
    arg 8
    call line
    ret
c200:
    call held0
    ret
c201:
    call held1
    ret
c202:
    call held2
    ret
endp

; sum (20) and i (24) over ten turns (sum += i + (sum & 1) + (sum >> 3)), with a computed 4-byte store at i == 5
proc written0 48
    local 20
    const 0
    store4
    local 24
    const 0
    store4
w0_loop:
    local 20
    local 20
    load4
    local 24
    load4
    add
    local 20
    load4
    const 1
    band
    add
    local 20
    load4
    const 3
    rshu
    add
    store4
    local 24
    load4
    const 5
    ne w0_next
    local 28
    const -8
    add
    const 1000
    store4
w0_next:
    local 24
    local 24
    load4
    const 1
    add
    store4
    local 24
    load4
    const 10
    lti w0_loop
    local 20
    load4
    local 24
    load4
    const 16
    lsh
    bor
    ret
endp

; sum (20) and i (24) over ten turns (sum += i + (sum & 1) + (sum >> 3)), with a computed 1-byte store into the word's second byte at i == 5
proc written1 48
    local 20
    const 0
    store4
    local 24
    const 0
    store4
w1_loop:
    local 20
    local 20
    load4
    local 24
    load4
    add
    local 20
    load4
    const 1
    band
    add
    local 20
    load4
    const 3
    rshu
    add
    store4
    local 24
    load4
    const 5
    ne w1_next
    local 28
    const -7
    add
    const 0x7f
    store1
w1_next:
    local 24
    local 24
    load4
    const 1
    add
    store4
    local 24
    load4
    const 10
    lti w1_loop
    local 20
    load4
    local 24
    load4
    const 16
    lsh
    bor
    ret
endp

; sum (20) and i (24) over ten turns (sum += i + (sum & 1) + (sum >> 3)), with a computed store over half of each of two words at i == 5
proc written2 48
    local 20
    const 0
    store4
    local 24
    const 0
    store4
w2_loop:
    local 20
    local 20
    load4
    local 24
    load4
    add
    local 20
    load4
    const 1
    band
    add
    local 20
    load4
    const 3
    rshu
    add
    store4
    local 24
    load4
    const 5
    ne w2_next
    local 28
    const -6
    add
    const 0x70000
    store4
w2_next:
    local 24
    local 24
    load4
    const 1
    add
    store4
    local 24
    load4
    const 10
    lti w2_loop
    local 20
    load4
    local 24
    load4
    const 16
    lsh
    bor
    ret
endp

; sum (20) and i (24) over ten turns (sum += i + (sum & 1) + (sum >> 3)), with a block copy at i == 5
proc written3 48
    local 20
    const 0
    store4
    local 24
    const 0
    store4
w3_loop:
    local 20
    local 20
    load4
    local 24
    load4
    add
    local 20
    load4
    const 1
    band
    add
    local 20
    load4
    const 3
    rshu
    add
    store4
    local 24
    load4
    const 5
    ne w3_next
    local 28
    const -8
    add
    const thousand
    block_copy 4
w3_next:
    local 24
    local 24
    load4
    const 1
    add
    store4
    local 24
    load4
    const 10
    lti w3_loop
    local 20
    load4
    local 24
    load4
    const 16
    lsh
    bor
    ret
endp

; sum (20) and i (24) over ten turns (sum += i + (sum & 1) + (sum >> 3)), with the string copy system call, fused after its arguments at i == 5
proc written4 48
    local 20
    const 0
    store4
    local 24
    const 0
    store4
w4_loop:
    local 20
    local 20
    load4
    local 24
    load4
    add
    local 20
    load4
    const 1
    band
    add
    local 20
    load4
    const 3
    rshu
    add
    store4
    local 24
    load4
    const 5
    ne w4_next
    local 28
    const -8
    add
    arg 8
    const abc
    arg 12
    const 4
    arg 16
    syscall 102
    pop
w4_next:
    local 24
    local 24
    load4
    const 1
    add
    store4
    local 24
    load4
    const 10
    lti w4_loop
    local 20
    load4
    local 24
    load4
    const 16
    lsh
    bor
    ret
endp

; sum (20) and i (24) over ten turns (sum += i + (sum & 1) + (sum >> 3)), with the string copy system call through the dispatcher at i == 5
proc written5 48
    local 20
    const 0
    store4
    local 24
    const 0
    store4
w5_loop:
    local 20
    local 20
    load4
    local 24
    load4
    add
    local 20
    load4
    const 1
    band
    add
    local 20
    load4
    const 3
    rshu
    add
    store4
    local 24
    load4
    const 5
    ne w5_next
    local 28
    const -8
    add
    arg 8
    const abc
    arg 12
    const 4
    arg 16
    local 24
    load4
    pop
    syscall 102
    pop
w5_next:
    local 24
    local 24
    load4
    const 1
    add
    store4
    local 24
    load4
    const 10
    lti w5_loop
    local 20
    load4
    local 24
    load4
    const 16
    lsh
    bor
    ret
endp

; sum (20) and i (24) over ten turns (sum += i + (sum & 1) + (sum >> 3)), with a nested call of the module through a system call at i == 5
proc written6 48
    local 20
    const 0
    store4
    local 24
    const 0
    store4
w6_loop:
    local 20
    local 20
    load4
    local 24
    load4
    add
    local 20
    load4
    const 1
    band
    add
    local 20
    load4
    const 3
    rshu
    add
    store4
    local 24
    load4
    const 5
    ne w6_next
    local 28
    const -8
    add
    arg 8
    syscall 2
    pop
w6_next:
    local 24
    local 24
    load4
    const 1
    add
    store4
    local 24
    load4
    const 10
    lti w6_loop
    local 20
    load4
    local 24
    load4
    const 16
    lsh
    bor
    ret
endp

; sum (20) and i (24) over ten turns (sum += i + (sum & 1) + (sum >> 3)), with a callee's store to its caller's frame word from its own frame at i == 5
proc written7 48
    local 20
    const 0
    store4
    local 24
    const 0
    store4
w7_loop:
    local 20
    local 20
    load4
    local 24
    load4
    add
    local 20
    load4
    const 1
    band
    add
    local 20
    load4
    const 3
    rshu
    add
    store4
    local 24
    load4
    const 5
    ne w7_next
    call poke
    pop
w7_next:
    local 24
    local 24
    load4
    const 1
    add
    store4
    local 24
    load4
    const 10
    lti w7_loop
    local 20
    load4
    local 24
    load4
    const 16
    lsh
    bor
    ret
endp

; sum (20) and i (24) over ten turns (sum += i + (sum & 1) + (sum >> 3)), with a callee's store through a pointer argument at i == 5
proc written8 48
    local 20
    const 0
    store4
    local 24
    const 0
    store4
w8_loop:
    local 20
    local 20
    load4
    local 24
    load4
    add
    local 20
    load4
    const 1
    band
    add
    local 20
    load4
    const 3
    rshu
    add
    store4
    local 24
    load4
    const 5
    ne w8_next
    local 28
    const -8
    add
    arg 8
    call poke_at
    pop
w8_next:
    local 24
    local 24
    load4
    const 1
    add
    store4
    local 24
    load4
    const 10
    lti w8_loop
    local 20
    load4
    local 24
    load4
    const 16
    lsh
    bor
    ret
endp

; sum (20) += x + (x >> 1) + (x & 3), x (32), over ten turns, with x read only past a computed jump, and
; written by a nested call of the module through a system call at i == 5
proc written9 48
    local 32
    const 7
    store4
    local 20
    const 0
    store4
    local 24
    const 0
    store4
w9_loop:
    local 24
    load4
    const 5
    ne w9_jump
    local 28
    const 4
    add
    arg 8
    syscall 2
    pop
w9_jump:
    const w9_use
    local 24
    load4
    const 0
    band
    add
    jump
w9_use:
    local 20
    local 20
    load4
    local 32
    load4
    add
    local 32
    load4
    const 1
    rshu
    add
    local 32
    load4
    const 3
    band
    add
    store4
    local 24
    local 24
    load4
    const 1
    add
    store4
    local 24
    load4
    const 10
    lti w9_loop
    local 20
    load4
    ret
endp

; acc (32) += x - x', where x (20) is read before a store of the local and x' after it
proc held0 48
    local 20
    const 2
    store4
    local 24
    const 0
    store4
    local 32
    const 0
    store4
h0_loop:
    local 32
    local 32
    load4
    local 20
    load4
    local 20
    local 20
    load4
    const 3
    muli
    const 1
    add
    store4
    local 20
    load4
    sub
    add
    store4
    local 20
    local 20
    load4
    local 24
    load4
    add
    store4
    local 24
    local 24
    load4
    const 1
    add
    store4
    local 24
    load4
    const 10
    lti h0_loop
    local 32
    load4
    local 20
    load4
    const 16
    lsh
    bxor
    ret
endp

; acc (32) += x - x', where x (20) is read before the local's fused update and x' after it
proc held1 48
    local 20
    const 2
    store4
    local 24
    const 0
    store4
    local 32
    const 0
    store4
h1_loop:
    local 32
    local 32
    load4
    local 20
    load4
    local 20
    local 20
    load4
    const 5
    add
    store4
    local 20
    load4
    sub
    add
    store4
    local 20
    local 20
    load4
    local 24
    load4
    add
    store4
    local 24
    local 24
    load4
    const 1
    add
    store4
    local 24
    load4
    const 10
    lti h1_loop
    local 32
    load4
    local 20
    load4
    const 16
    lsh
    bxor
    ret
endp

; acc (32) += x - x', where x (20) is read before a computed store to the local and x' after it
proc held2 48
    local 20
    const 2
    store4
    local 24
    const 0
    store4
    local 32
    const 0
    store4
h2_loop:
    local 32
    local 32
    load4
    local 20
    load4
    local 28
    const -8
    add
    const 99
    store4
    local 20
    load4
    sub
    add
    store4
    local 20
    local 20
    load4
    local 24
    load4
    add
    store4
    local 24
    local 24
    load4
    const 1
    add
    store4
    local 24
    load4
    const 10
    lti h2_loop
    local 32
    load4
    local 20
    load4
    const 16
    lsh
    bxor
    ret
endp

; the caller's word 20 is this frame's 36, inside the window of its own stores
proc poke 16
    local 36
    const 1000
    store4
    const 0
    ret
endp

proc poke_at 16
    local 24
    load4
    const 1000
    store4
    const 0
    ret
endp

; rec(n): three turns of sum = rec(n - 1) + 3 sum + i, then sum + n; rec(0) = 1
proc rec 48
    local 20
    const 0
    store4
    local 24
    const 0
    store4
    local 56
    load4
    const 0
    gti r_loop
    const 1
    ret
r_loop:
    local 20
    local 56
    load4
    const 1
    sub
    arg 8
    call rec
    local 20
    load4
    add
    local 20
    load4
    add
    local 20
    load4
    add
    local 24
    load4
    add
    store4
    local 24
    local 24
    load4
    const 1
    add
    store4
    local 24
    load4
    const 3
    lti r_loop
    local 20
    load4
    local 56
    load4
    add
    ret
endp

; line(n): a chain n deep; each level counts in registers before and after its call
proc line 48
    local 20
    const 0
    store4
    local 24
    const 0
    store4
l_before:
    local 20
    local 20
    load4
    local 24
    load4
    add
    store4
    local 24
    local 24
    load4
    const 1
    add
    store4
    local 24
    load4
    const 4
    lti l_before
    local 56
    load4
    const 0
    eq l_done
    local 56
    load4
    const 1
    sub
    arg 8
    call line
    arg 28
    local 20
    local 20
    load4
    local 28
    load4
    add
    store4
l_after:
    local 20
    local 20
    load4
    local 24
    load4
    add
    store4
    local 24
    local 24
    load4
    const 1
    add
    store4
    local 24
    load4
    const 8
    lti l_after
l_done:
    local 20
    load4
    ret
endp

;! case 0 0 same
;! case 1 0 same
;! case 2 0 same
;! case 3 0 same
;! case 4 0 same
;! case 5 0 same
;! case 6 0 same
;! case 7 0 same
;! case 8 0 same
;! case 9 0 same
;! case 100 5 same
;! case 101 1500 same
;! case 102 6000 stops
;! case 200 0 same
;! case 201 0 same
;! case 202 0 same
