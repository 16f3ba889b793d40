; Frame words read past the region's end. A first call's frame ends where the
; 64 KB region does (frame 32, the call's 24 bytes), so local 60 lies 4 bytes
; into the zero guard after it; masked, the same address would be word 4.
; A local followed by its load reads the frame word unmasked in every back end,
; whatever comes before the local.
.magic ver2

.data
    .word 0x1111, 0x2222

.code
proc vmMain 32
         local 40
         load4
         const 0
         eq alone
         local 40
         load4
         const 1
         eq after_local
         local 40
         load4
         const 2
         eq after_local4
         const -1
         ret

alone:
         local 60
         load2
         ret

; the interpreter pairs two locals: the second still reads its frame word
after_local:
         local 16
         local 60
         load2
         store4
         local 16
         load4
         ret

after_local4:
         local 16
         local 60
         load4
         store4
         local 16
         load4
         ret
endp

;!vm call 0 = 0
;!vm call 1 = 0
;!vm call 2 = 0
