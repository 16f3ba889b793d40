; Loops, local updates in place, a switch through the image's own jump-target
; list, short block copies and sign-extending loads: the shapes the back ends
; fuse or fold. vmMain(cmd, a): frame 32, cmd at 40, a at 44, locals at 8..28.
.magic ver2
.jumptargets s_zero s_one s_two s_three

.data
switch_table:
    .word s_zero, s_one, s_two, s_three
bytes:
    .byte 0x81, 0x7F, 0x34, 0x92, 0x10, 0x20, 0x30, 0x40
.bss
copy_out:
    .space 16

.code
proc vmMain 32
         local 40
         load4
         const 0
         eq sum_loop
         local 40
         load4
         const 1
         eq self_copy
         local 40
         load4
         const 2
         eq copy6
         local 40
         load4
         const 3
         eq switch
         local 40
         load4
         const 4
         eq sign_loads
         local 40
         load4
         const 5
         eq pair_load
         const -1
         ret

; sum of 1..a with local 8 += i in place, local 12 the counter
sum_loop:
         local 8
         const 0
         store4
         local 12
         const 1
         store4
sum_next:
         local 12
         load4
         local 44
         load4
         gti sum_done
         local 8
         local 8
         load4
         local 12
         load4
         add
         store4
         local 12
         local 12
         load4
         const 1
         add
         store4
         jump sum_next
sum_done:
         local 8
         load4
         ret

; local 16 = a; local 16 = local 16; then local 16 += 5, -= 2, &= 0xFF, |= 0x100
self_copy:
         local 16
         local 44
         load4
         store4
         local 16
         local 16
         load4
         store4
         local 16
         local 16
         load4
         const 5
         add
         store4
         local 16
         local 16
         load4
         const 2
         sub
         store4
         local 16
         local 16
         load4
         const 0xFF
         band
         store4
         local 16
         local 16
         load4
         const 0x100
         bor
         store4
         local 16
         load4
         ret

; six bytes, not a multiple of four: copy_out gets 81 7F 34 92 10 20 00 00
copy6:
         const copy_out
         const bytes
         block_copy 6
         const copy_out + 4
         load4
         ret

switch:
         local 44
         load4
         const 3
         band
         const 4
         muli
         const switch_table
         add
         load4
         jump
s_zero:  const 100
         ret
s_one:   const 101
         ret
s_two:   const 102
         ret
s_three: const 103
         ret

; sign-extended bytes and halves: -127 + 127 + (0x9234 as -28108)
sign_loads:
         const bytes
         load1
         sex8
         const bytes + 1
         load1
         sex8
         add
         const bytes + 2
         load2
         sex16
         add
         ret

; address of local 20 and the value of local 24 in one fused record
pair_load:
         local 24
         local 44
         load4
         store4
         local 20
         local 24
         load4
         store4
         local 20
         load4
         const 1
         add
         ret
endp

;! call 0 100 = 5050
;! call 0 0 = 0
;! call 1 0x1234 = 0x137
;! call 2 = 0x2010
;! call 3 0 = 100
;! call 3 2 = 102
;! call 3 7 = 103
;! call 4 = -28108
;! call 5 41 = 42
;! call 6 = -1
;!vm word @copy_out = 0x92347F81
