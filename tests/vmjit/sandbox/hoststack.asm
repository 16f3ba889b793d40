; Recursion that only the program stack's floor stops, in a region whose program
; stack spans its largest (0x18000 bytes): 16-byte frames, the smallest that
; leave the host stack's test out, called directly and through the pointer table
; (a level's most host stack), and 12-byte frames, which keep the test.
.bss
room: .space 0x20000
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
    call direct16
    ret
c1:
    call computed16
    ret
c2:
    call direct12
    ret
endp
proc direct16 16
    call direct16
    ret
endp
proc computed16 16
    const computed16
    arg 8
    local 8
    load4
    call
    ret
endp
proc direct12 12
    call direct12
    ret
endp
;! case 0 0 stops
;! case 1 0 stops
;! case 2 0 stops
