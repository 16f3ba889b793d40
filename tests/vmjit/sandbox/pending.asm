; Calls that leave values on the operand stack while they recurse, so that
; only the tests at procedures' entries can stop them: a procedure keeps ten
; values pending while it calls a shallow one, which calls it back directly or
; through the pointer table, and the shallow one calls itself with none pending.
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
    const -1
    ret
c0:
    call deep
    ret
c1:
    call deep_computed
    ret
c2:
    call shallow_self
    ret
endp
proc deep 16
    const 1
    const 2
    const 3
    const 4
    const 5
    const 6
    const 7
    const 8
    const 9
    const 10
    call shallow
    add
    add
    add
    add
    add
    add
    add
    add
    add
    add
    ret
endp
proc shallow 8
    call deep
    ret
endp
proc deep_computed 16
    const 1
    const 2
    const 3
    const 4
    const 5
    const 6
    const 7
    const 8
    const 9
    const 10
    call shallow_computed
    add
    add
    add
    add
    add
    add
    add
    add
    add
    add
    ret
endp
proc shallow_computed 12
    const deep_computed
    arg 8
    local 8
    load4
    call
    ret
endp
proc shallow_self 8
    call shallow_self
    ret
endp
;! case 0 0 stops
;! case 1 0 stops
;! case 2 0 stops
