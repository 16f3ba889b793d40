; Accesses a compiled module may not make: far loads and stores, and block
; copies that run past the region's end. vmMain(cmd, a): cmd at 24.
.data
filler:
    .word 0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10
.bss
room:
    .space 256
.code
proc vmMain 16
         local 24
         load4
         const 0
         eq far_load
         local 24
         load4
         const 1
         eq far_store
         local 24
         load4
         const 2
         eq copy_past_end
         local 24
         load4
         const 3
         eq copy_from_end
         local 24
         load4
         const 4
         eq flat_recursion
         const -1
         ret
flat_recursion:
         call flat
         ret
far_load:
         const 0x7FFFFFF8
         const 0x7FFFFFF8
         add
         load4
         ret
far_store:
         const 0xFFFFFFF0
         const 0x1234
         store4
         const 0x7FFFFFF8
         const 0x7FFFFFFC
         add
         load2
         ret
copy_past_end:
         const 0xFFFFFFF0
         const filler
         block_copy 64
         const 0x7FFFFFF8
         const 0x7FFFFFF8
         add
         load4
         ret
copy_from_end:
         const filler
         const 0xFFFFFFF8
         block_copy 32
         const filler
         load4
         ret
endp

; an empty frame: recursion never lowers the program stack
proc flat 0
         call flat
         ret
endp
