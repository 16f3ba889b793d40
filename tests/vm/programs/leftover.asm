; A module that leaves its memory dirty, for the module that starts after it
; in the same memory: vmMain(0) writes 0x5A5A5A5A over its bss, and it and
; vmMain(1) return the OR of the bss words; vmMain(2) loads the first byte past
; the region's guard bytes (the image's word "past" holds its address).
; Frame 16: cmd at 24, the cursor at 8, the OR at 12.
.code
proc vmMain 16
    local 24
    load4
    const 2
    eq past_guard
    local 24
    load4
    const 1
    gtu bad_call
    local 8
    const bss_start
    store4
    local 12
    const 0
    store4
walk:
    local 8
    load4
    const bss_end
    geu walk_done
    local 24
    load4
    const 0
    ne read
    local 8
    load4
    const 0x5A5A5A5A
    store4
read:
    local 12
    local 12
    load4
    local 8
    load4
    load4
    bor
    store4
    local 8
    local 8
    load4
    const 4
    add
    store4
    jump walk
walk_done:
    local 12
    load4
    ret

past_guard:
    const past
    load4
    load1
    ret
bad_call:
    const -1
    ret
endp

;!vm call 1 = 0
;!vm call 0 = 0x5A5A5A5A

.image small
; a 64 KB region
.data
past: .word 0x10400
.bss
bss_start: .space 4096
bss_end:

.image large
; a 256 KB region
.data
past: .word 0x40400
.bss
bss_start: .space 160000
bss_end:
