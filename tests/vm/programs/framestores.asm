; Frame words written through data addresses while registers hold them: the
; address is at or above the frame (a pointer to a local) or below it (a global
; word). vmMain(cmd, a): frame 64, cmd at 72, a at 76, locals at 16..60.
.magic ver2

.data
global: .word 0

.code
proc vmMain 64
         local 72
         load4
         const 0
         eq through
         local 72
         load4
         const 1
         eq held
         local 72
         load4
         const 2
         eq float_word
         local 72
         load4
         const 3
         eq below
         local 72
         load4
         const 4
         eq byte_in
         local 72
         load4
         const 5
         eq straddle
         const -1
         ret
through:                        ; local16 = a; p = &local16; *p = 7: local16 + a
         local 76
         load4
         arg 16
         local 16
         arg 20
         local 20
         load4
         const 7
         store4
         local 16
         load4
         local 76
         load4
         add
         ret
held:                           ; the old local16 waits on the stack while *p = 7
         local 76
         load4
         arg 16
         local 16
         arg 20
         local 16
         load4
         local 20
         load4
         const 7
         store4
         local 16
         load4
         const 100
         muli
         add
         ret
float_word:                     ; local16 = float(a); *p = 2.0: (int)(local16 + local16)
         local 76
         load4
         cvif
         arg 16
         local 16
         arg 20
         local 16
         load4
         local 16
         load4
         mulf
         arg 24
         local 20
         load4
         const 0x40000000
         store4
         local 16
         load4
         local 16
         load4
         addf
         local 24
         load4
         addf
         cvfi
         ret
below:                          ; local16 = a; global = a + 1: local16 + global
         local 76
         load4
         arg 16
         const global
         local 16
         load4
         const 1
         add
         store4
         local 16
         load4
         const global
         load4
         add
         ret
byte_in:                        ; local16 = a; its second byte cleared through p + 1
         local 76
         load4
         arg 16
         local 16
         const 1
         add
         arg 20
         local 20
         load4
         const 0
         store1
         local 16
         load4
         ret
straddle:                       ; local8 = a; a word stored at &local8 - 3 clears its low byte
         local 76
         load4
         arg 8
         local 8
         const 3
         sub
         const 0
         store4
         local 8
         load4
         ret
endp
;!vm call 0 5 = 12
;!vm call 0 -7 = 0
;!vm call 1 5 = 705
;!vm call 1 -3 = 697
;!vm call 2 3 = 13
;!vm call 2 -2 = 8
;!vm call 3 20 = 41
;!vm call 4 0x12345678 = 0x12340078
;!vm call 4 -1 = -65281
;!vm call 5 0x12345678 = 0x12345600
