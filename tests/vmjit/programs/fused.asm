; local x = local x + 5 between a1 and a2, local y = local y between b1 and b2.
.magic ver2
.jumptargets a1 a2 b1 b2
.code
proc main 32
    local 16
    const 10
    store4
a1:
    local 16
    local 16
    load4
    const 5
    add
    store4
a2:
    local 20
    const 3
    store4
b1:
    local 20
    local 20
    load4
    store4
b2:
    local 16
    load4
    local 20
    load4
    add
    ret
endp
