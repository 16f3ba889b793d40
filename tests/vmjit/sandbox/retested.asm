; A frame word holds a data address whose register passed the range test; a
; store through a computed address into the frame writes the word again (the
; module's argument: in range, past the region, or below it), and the word is
; used once more as an address, to load or to store. The register it is
; loaded into again must be tested again.
.bss
cell: .space 16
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
    const -1
    ret
; load through the word after the store
c0:
    local 16
    const cell
    store4
    local 16
    load4
    load4
    pop
    local 16
    const 0
    add
    local 44
    load4
    store4
    local 16
    load4
    load4
    ret
; store through the word after the store
c1:
    local 16
    const cell
    store4
    local 16
    load4
    load4
    pop
    local 16
    const 0
    add
    local 44
    load4
    store4
    local 16
    load4
    const 77
    store4
    const 1
    ret
endp
;! case 0 0 same
;! case 0 4 any
;! case 0 0x100000 any
;! case 0 0x7ffffff0 any
;! case 0 -64 any
;! case 1 8 any
;! case 1 0x100000 any
;! case 1 0x7ffffff0 any
;! case 1 -64 any
