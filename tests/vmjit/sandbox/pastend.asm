; A loop whose head reads a local past the region's end from the entry frame:
; the guard bytes, read unmasked like every local. The head follows a data
; store, with which the interpreter runs it as one group; the way back lands
; inside that group. Masked, the read would find the words stored at 88 and 92.
.code
proc main 16
    const 88
    const -1
    store4
    const 92
    const -1
    store4
    local 8
    const 0
    store4
    const 0
    const 0
    store4
head:
    local 130
    load4
    const 0
    ne out
    local 8
    local 8
    load4
    const 1
    add
    store4
    local 8
    load4
    const 3
    lti head
    local 8
    load4
    ret
out:
    const -1
    ret
endp
;! case 0 0 same
