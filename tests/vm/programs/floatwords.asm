; Frame words that a back end may keep in float registers: a word loaded from
; data on its way to a float use, a square of one word, float constants as the
; right operand, and sums of a word and a constant beside the word itself. The
; bits must come out as the interpreter gives them (NaN payloads, -0,
; denormals). vmMain(cmd, a): frame 64, cmd at 72, a at 76, locals at 16..60.
.magic ver2

.data
cell: .word 0

.code
proc vmMain 64
         local 72
         load4
         const 0
         eq bound_for_float
         local 72
         load4
         const 1
         eq square_kept
         local 72
         load4
         const 2
         eq constant_right
         local 72
         load4
         const 3
         eq nan_constant
         local 72
         load4
         const 4
         eq sum_beside
         local 72
         load4
         const 5
         eq sum_address
         local 72
         load4
         const 6
         eq sums_crowded
         local 72
         load4
         const 7
         eq nans_top_first
         local 72
         load4
         const 8
         eq nans_constant_first
         local 72
         load4
         const 9
         eq nans_product_top_first
         local 72
         load4
         const 10
         eq nans_product_locals
         const -1
         ret
nans_top_first:                 ; a + a quiet NaN: of two NaNs the first, quieted
         local 76
         load4
         const 0xFFC0DEAD
         addf
         ret
nans_constant_first:            ; the NaN + a
         const 0xFFC0DEAD
         local 76
         load4
         addf
         ret
nans_product_top_first:         ; a * the NaN
         local 76
         load4
         const 0xFFC0DEAD
         mulf
         ret
nans_product_locals:            ; w16 = the NaN, w20 = a: w16 * w20
         const 0xFFC0DEAD
         arg 16
         local 76
         load4
         arg 20
         local 16
         load4
         local 20
         load4
         mulf
         ret
bound_for_float:                ; w20 = cell = a; w24 = w20; w28 = w24 + w24: bits of w28 ^ w20
         const cell
         local 76
         load4
         store4
         const cell
         load4
         arg 20
         local 20
         load4
         arg 24
         local 24
         load4
         local 24
         load4
         addf
         arg 28
         local 28
         load4
         local 20
         load4
         bxor
         ret
square_kept:                    ; w16 = a: bits of w16 * w16 + w16
         local 76
         load4
         arg 16
         local 16
         load4
         local 16
         load4
         mulf
         local 16
         load4
         addf
         ret
constant_right:                 ; a / 3 - 0.5
         local 76
         load4
         arg 16
         local 16
         load4
         constf 3.0
         divf
         constf 0.5
         subf
         ret
nan_constant:                   ; a * a quiet NaN with a payload
         local 76
         load4
         const 0x7FC00055
         mulf
         ret
sum_beside:                     ; w16 = a; w20 = w16 + 5; w24 = w16 - 0x80000000: w16 + w20 + w24
         local 76
         load4
         arg 16
         local 16
         load4
         const 5
         add
         arg 20
         local 16
         load4
         const 0x80000000
         sub
         arg 24
         local 16
         load4
         local 20
         load4
         add
         local 24
         load4
         add
         ret
sum_address:                    ; w16 = a, tested as an address; then the word at a + 4
         local 76
         load4
         arg 16
         local 16
         load4
         load4
         pop
         local 16
         load4
         const 4
         add
         load4
         ret
sums_crowded:                   ; w20, w24, w28 = w16 + 1, 2, 3 with every register holding a word
         local 76
         load4
         arg 16
         local 16
         load4
         const 1
         add
         arg 20
         local 16
         load4
         const 2
         add
         arg 24
         local 16
         load4
         const 3
         add
         arg 28
         local 20
         load4
         local 24
         load4
         add
         local 28
         load4
         add
         local 16
         load4
         add
         ret
endp

;!vm call 0 0x40400000 = 0x00800000
;!vm call 0 0x7FC12345 = 0
;!vm call 0 0x80000000 = 0
;!vm call 0 1 = 3
;!vm call 1 0x40400000 = 0x41400000
;!vm call 1 0x80000000 = 0
;!vm call 1 0x7FC12345 = 0x7FC12345
;!vm call 2 0x40400000 = 0x3F000000
;!vm call 2 0x3F800000 = 0xBE2AAAAA
;!vm call 2 0xC1200000 = 0xC0755555
;!vm call 2 0x7FC12345 = 0x7FC12345
;!vm call 3 0x40000000 = 0x7FC00055
;!vm call 4 1 = 0x80000008
;!vm call 4 -1 = 0x80000002
;!vm call 5 @cell = 0
;!vm call 6 10 = 46
;!vm call 6 0x7FFFFFFF = 2
;!vm call 7 0x7FA00001 = 0x7FE00001
;!vm call 7 0x3F800000 = 0xFFC0DEAD
;!vm call 8 0x7FA00001 = 0xFFC0DEAD
;!vm call 9 0x7FA00001 = 0x7FE00001
;!vm call 9 0xFF812345 = 0xFFC12345
;!vm call 10 0x7FA00001 = 0xFFC0DEAD
;!vm call 10 0x40000000 = 0xFFC0DEAD
