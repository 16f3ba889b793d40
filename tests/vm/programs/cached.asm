; Shapes a back end that keeps operand-stack values and frame words in
; registers must get right: a frame word read narrowed and then whole, a frame
; word written through a data address or a byte store after its value was
; taken, expressions deeper than the registers, float operands straight from
; the frame. vmMain(cmd, a): frame 64,
; cmd at 72, a at 76, locals at 16..60.
.magic ver2

.code
proc vmMain 64
         local 72
         load4
         const 0
         eq narrowed
         local 72
         load4
         const 1
         eq aliased
         local 72
         load4
         const 2
         eq byte_over
         local 72
         load4
         const 3
         eq deep
         local 72
         load4
         const 4
         eq deep_float
         local 72
         load4
         const 5
         eq square_less
         const -1
         ret
narrowed:                       ; local20 = sex8(a); a + local20
         local 76
         load4
         sex8
         arg 20
         local 76
         load4
         local 20
         load4
         add
         ret
aliased:                        ; local16 = a, then 7 through its address: a + 7
         local 76
         load4
         arg 16
         local 16
         load4
         local 16
         const 7
         store4
         local 16
         load4
         add
         ret
byte_over:                      ; local16 = a; its second byte cleared by a byte store
         local 76
         load4
         arg 16
         local 17
         const 0
         store1
         local 16
         load4
         ret
deep:                           ; a + (a + (... + a)): ten values held at once
         local 76
         load4
         local 76
         load4
         local 76
         load4
         local 76
         load4
         local 76
         load4
         local 76
         load4
         local 76
         load4
         local 76
         load4
         local 76
         load4
         local 76
         load4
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
deep_float:                     ; nine floats of a held at once, summed, back to an integer
         local 76
         load4
         cvif
         arg 16
         local 16
         load4
         local 16
         load4
         local 16
         load4
         local 16
         load4
         local 16
         load4
         local 16
         load4
         local 16
         load4
         local 16
         load4
         local 16
         load4
         addf
         addf
         addf
         addf
         addf
         addf
         addf
         addf
         cvfi
         ret
square_less:                    ; f = a as a float: f * f - f, back to an integer
         local 76
         load4
         cvif
         arg 16
         local 16
         load4
         local 16
         load4
         mulf
         local 16
         load4
         subf
         cvfi
         ret
endp

;!vm call 0 0x1FF = 0x1FE
;!vm call 0 0x80 = 0
;!vm call 1 5 = 12
;!vm call 2 0x12345678 = 0x12340078
;!vm call 3 3 = 30
;!vm call 3 -7 = -70
;!vm call 4 3 = 27
;!vm call 4 -11 = -99
;!vm call 5 5 = 20
;!vm call 5 -3 = 12
