; A module that leaves its memory dirty, for the module that starts after it
; in the same memory: vmMain(0) writes over its bss, vmMain(1) is the OR of
; its bss words, vmMain(2) loads the first byte past the region's guard bytes
; (the image's word "past" holds its address). Frame 16: cmd at 24.
.code
proc vmMain 16
    local 24
    load4
    const 0
    eq fill
    local 24
    load4
    const 1
    eq scan
    local 24
    load4
    const 2
    eq past_guard
    const -1
    ret

fill:
    local 8
    const bss_start
    store4
fill_next:
    local 8
    load4
    const bss_end
    geu fill_done
    local 8
    load4
    const 0x5A5A5A5A
    store4
    local 8
    local 8
    load4
    const 4
    add
    store4
    jump fill_next
fill_done:
    const 0
    ret

scan:
    local 8
    const bss_start
    store4
    local 12
    const 0
    store4
scan_next:
    local 8
    load4
    const bss_end
    geu scan_done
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
    jump scan_next
scan_done:
    local 12
    load4
    ret

past_guard:
    const past
    load4
    load1
    ret
endp

;!vm call 1 = 0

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
