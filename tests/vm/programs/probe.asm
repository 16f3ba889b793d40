; The probe module: vmMain(cmd, a, b) dispatches through a jump table in data.
; tests/vm/native_probe.cpp is the same module as a native library; the ";!"
; lines hold for both forms, the ";!vm" lines for bytecode in any back end,
; the ";!interp" lines name the interpreter's own error texts.
; The test dispatcher (tests/vm/vm_probe_syscalls.h): 0 -> 1000 + a1,
; 1 -> VM_Call(vm, 1, a1, a2), 2 -> sum of i * a_i, 3 -> a1 < 0,
; 4 -> *(int *)a1 = a2, 106 -> sqrtf.
; Frame of vmMain: 72 bytes; cmd at 80, a at 84, b at 88.

.data
table:
    .word c_add, c_sub, c_divi, c_divu, c_modi, c_modu, c_muli, c_mulu
    .word c_band, c_bor, c_bxor, c_lsh, c_rshi, c_rshu, c_bcom, c_negi
    .word c_sex8, c_sex16, c_addf, c_subf, c_mulf, c_divf, c_negf, c_cvif
    .word c_cvfi, c_eq, c_ne, c_lti, c_lei, c_gti, c_gei, c_ltu
    .word c_leu, c_gtu, c_geu, c_eqf, c_nef, c_ltf, c_lef, c_gtf
    .word c_gef, c_recurse, c_nested, c_nested_target, c_args, c_sign, c_denial, c_sys0
    .word c_sqrt, c_bad, c_inf, c_deep, c_copy, c_mask, c_jump_end, c_call_end
    .word c_ret_bad, c_sys_ret, c_jump_other, c_bad_pointer, c_extra, c_store_sizes, c_wild_return
table_end:
.lit
denial:
    .string "denied by probe"
.bss
scratch:
    .space 64
; a 256 KB region: the program stack (down to region - 0x18000) stays clear of the data
    .space 100000

.code
proc vmMain 72
    local 80
    load4
    const (table_end - table) / 4
    geu c_bad
    const table
    local 80
    load4
    const 4
    muli
    add
    load4
    jump

; ---- integer arithmetic -------------------------------------------------
c_add:   local 84
         load4
         local 88
         load4
         add
         ret
c_sub:   local 84
         load4
         local 88
         load4
         sub
         ret
c_divi:  local 84
         load4
         local 88
         load4
         divi
         ret
c_divu:  local 84
         load4
         local 88
         load4
         divu
         ret
c_modi:  local 84
         load4
         local 88
         load4
         modi
         ret
c_modu:  local 84
         load4
         local 88
         load4
         modu
         ret
c_muli:  local 84
         load4
         local 88
         load4
         muli
         ret
c_mulu:  local 84
         load4
         local 88
         load4
         mulu
         ret
c_band:  local 84
         load4
         local 88
         load4
         band
         ret
c_bor:   local 84
         load4
         local 88
         load4
         bor
         ret
c_bxor:  local 84
         load4
         local 88
         load4
         bxor
         ret
c_lsh:   local 84
         load4
         local 88
         load4
         lsh
         ret
c_rshi:  local 84
         load4
         local 88
         load4
         rshi
         ret
c_rshu:  local 84
         load4
         local 88
         load4
         rshu
         ret
c_bcom:  local 84
         load4
         bcom
         ret
c_negi:  local 84
         load4
         negi
         ret
c_sex8:  local 84
         load4
         sex8
         ret
c_sex16: local 84
         load4
         sex16
         ret

; ---- floats (arguments and results are bit patterns) -----------------------
c_addf:  local 84
         load4
         local 88
         load4
         addf
         ret
c_subf:  local 84
         load4
         local 88
         load4
         subf
         ret
c_mulf:  local 84
         load4
         local 88
         load4
         mulf
         ret
c_divf:  local 84
         load4
         local 88
         load4
         divf
         ret
c_negf:  local 84
         load4
         negf
         ret
c_cvif:  local 84
         load4
         cvif
         ret
c_cvfi:  local 84
         load4
         cvfi
         ret

; ---- branches: 1 when taken ----------------------------------------------
c_eq:    local 84
         load4
         local 88
         load4
         eq yes
         jump no
c_ne:    local 84
         load4
         local 88
         load4
         ne yes
         jump no
c_lti:   local 84
         load4
         local 88
         load4
         lti yes
         jump no
c_lei:   local 84
         load4
         local 88
         load4
         lei yes
         jump no
c_gti:   local 84
         load4
         local 88
         load4
         gti yes
         jump no
c_gei:   local 84
         load4
         local 88
         load4
         gei yes
         jump no
c_ltu:   local 84
         load4
         local 88
         load4
         ltu yes
         jump no
c_leu:   local 84
         load4
         local 88
         load4
         leu yes
         jump no
c_gtu:   local 84
         load4
         local 88
         load4
         gtu yes
         jump no
c_geu:   local 84
         load4
         local 88
         load4
         geu yes
         jump no
c_eqf:   local 84
         load4
         local 88
         load4
         eqf yes
         jump no
c_nef:   local 84
         load4
         local 88
         load4
         nef yes
         jump no
c_ltf:   local 84
         load4
         local 88
         load4
         ltf yes
         jump no
c_lef:   local 84
         load4
         local 88
         load4
         lef yes
         jump no
c_gtf:   local 84
         load4
         local 88
         load4
         gtf yes
         jump no
c_gef:   local 84
         load4
         local 88
         load4
         gef yes
         jump no
yes:     const 1
         ret
no:      const 0
         ret

; ---- calls -----------------------------------------------------------------
c_recurse:
         local 84
         load4
         arg 8
         call recurse
         ret
; syscall 1 runs vmMain(43, a) again from inside this call; a survives it
c_nested:
         const 43
         arg 8
         local 84
         load4
         arg 12
         syscall 1
         local 84
         load4
         add
         ret
c_nested_target:
         local 84
         load4
         const 2
         muli
         const 1
         add
         ret
; syscall 2 with a - 1 ... a - 15
c_args:  local 84
         load4
         const 1
         sub
         arg 8
         local 84
         load4
         const 2
         sub
         arg 12
         local 84
         load4
         const 3
         sub
         arg 16
         local 84
         load4
         const 4
         sub
         arg 20
         local 84
         load4
         const 5
         sub
         arg 24
         local 84
         load4
         const 6
         sub
         arg 28
         local 84
         load4
         const 7
         sub
         arg 32
         local 84
         load4
         const 8
         sub
         arg 36
         local 84
         load4
         const 9
         sub
         arg 40
         local 84
         load4
         const 10
         sub
         arg 44
         local 84
         load4
         const 11
         sub
         arg 48
         local 84
         load4
         const 12
         sub
         arg 52
         local 84
         load4
         const 13
         sub
         arg 56
         local 84
         load4
         const 14
         sub
         arg 60
         local 84
         load4
         const 15
         sub
         arg 64
         syscall 2
         ret
c_sign:  const -5
         arg 8
         syscall 3
         ret
c_denial:
         const denial
         ret
; a computed call to -1 is system call 0
c_sys0:  local 84
         load4
         arg 8
         const 0
         const 1
         sub
         call
         ret
c_sqrt:  local 84
         load4
         arg 8
         syscall 106
         ret
c_bad:   const -1
         ret

; ---- bytecode only: the guards -------------------------------------------
c_inf:   call forever
         ret
c_deep:  local 84
         load4
         arg 8
         call deep
         ret
; 8 bytes at the region's end, copied with a count of 16 to scratch
c_copy:  const 0x3FFF8
         const 0x11223344
         store4
         const 0x3FFFC
         const 0x55667788
         store4
         const scratch
         const 0x3FFF8
         block_copy 16
         const scratch + 4
         load4
         ret
; the address is masked: dataMask + 5 reads offset 4 (compiled code with its
; data check refuses it instead)
c_mask:  const 0x3FFFF
         const 5
         add
         load4
         ret
; computed (the checker refuses constant targets out of range)
c_jump_end:
         const end_of_code
         const 0
         add
         jump
c_call_end:
         const end_of_code
         const 0
         add
         call
         ret
; the return index in vmMain's own frame is overwritten with -2
c_ret_bad:
         local 72
         const -2
         store4
         const 0
         ret
; the system call rewrites the frame word holding its return index
c_sys_ret:
         local 4
         const 4
         sub
         arg 8
         const 99999
         arg 12
         syscall 4
         ret
c_jump_other:
         const recurse_inner
         const 0
         add
         jump
c_bad_pointer:
         const 0x3FFFF
         arg 8
         const 1
         arg 12
         syscall 4
         ret
; a callee that turns its return into the end of the call, with a value left
c_extra: const 5
         call clobber
         add
         ret
; the five additions sink below the stack's base; the next return is refused
c_wild_return:
         const 0
         arg 16
         call to_deep
         ret
c_store_sizes:
         const scratch
         const 0x12345678
         store4
         const scratch + 1
         const 0xAB
         store1
         const scratch + 2
         const 0xFFFF
         store2
         const scratch
         load4
         ret
endp

proc recurse 16
         local 24
         load4
         const 0
         lei recurse_zero
recurse_inner:
         local 24
         load4
         const 1
         sub
         arg 8
         call recurse
         local 24
         load4
         add
         ret
recurse_zero:
         const 0
         ret
endp

proc forever 8
         call forever
         ret
endp

; keeps five values pending across each recursive call
proc deep 16
         const 1
         const 2
         const 3
         const 4
         const 5
         local 24
         load4
         arg 8
         call deep
deep_after_call:
         add
         add
         add
         add
         add
         ret
endp

; returns into deep's chain of additions with one value on the stack
proc to_deep 8
         local 8
         const deep_after_call
         store4
         const 7
         ret
endp

proc clobber 8
         local 8
         const -1
         store4
         const 7
         ret
endp
end_of_code:

;! call 0 7 5 = 12
;! call 1 7 9 = -2
;! call 2 -7 2 = -3
;! call 2 7 0 = 0
;! call 2 -2147483648 -1 = -2147483648
;! call 3 -1 2 = 2147483647
;! call 3 7 0 = 0
;! call 4 -7 2 = -1
;! call 4 7 0 = 0
;! call 4 -2147483648 -1 = 0
;! call 5 -1 10 = 5
;! call 5 7 0 = 0
;! call 6 -3 5 = -15
;! call 6 65536 65536 = 0
;! call 7 -1 -1 = 1
;! call 8 12 10 = 8
;! call 9 12 10 = 14
;! call 10 12 10 = 6
;! call 11 1 33 = 2
;! call 12 -16 2 = -4
;! call 12 -16 34 = -4
;! call 13 -16 2 = 1073741820
;! call 14 0 = -1
;! call 15 -2147483648 = -2147483648
;! call 16 0x180 = -128
;! call 17 0x18000 = -32768
;! call 18 0x3FC00000 0x40100000 = 0x40700000
;! call 19 0x3FC00000 0x40100000 = 0xBF400000
;! call 20 0x3FC00000 0x40100000 = 0x40580000
;! call 21 0x3F800000 0x00000000 = 0x7F800000
;! call 22 0x3F800000 = 0xBF800000
;! call 22 0 = 0x80000000
;! call 23 -3 = 0xC0400000
;! call 24 0xC0700000 = -3
;! call 24 0x7FC00000 = -2147483648
;! call 24 0x4F000000 = -2147483648
;! call 25 3 3 = 1
;! call 26 3 3 = 0
;! call 27 -1 0 = 1
;! call 28 0 0 = 1
;! call 29 -1 0 = 0
;! call 30 0 0 = 1
;! call 31 -1 0 = 0
;! call 32 0 -1 = 1
;! call 33 -1 0 = 1
;! call 34 0 0 = 1
;! call 35 0x3F800000 0x3F800000 = 1
;! call 35 0x7FC00000 0x3F800000 = 1
;! call 35 0x80000000 0 = 1
;! call 36 0x7FC00000 0x3F800000 = 0
;! call 36 0x3F800000 0x40000000 = 1
;! call 37 0x7FC00000 0x3F800000 = 0
;! call 37 0x3F800000 0x40000000 = 1
;! call 38 0x7FC00000 0x7FC00000 = 0
;! call 39 0x7FC00000 0x3F800000 = 0
;! call 40 0x3F800000 0x7FC00000 = 0
;! call 40 0x40000000 0x3F800000 = 1
;! call 41 100 = 5050
;! call 42 5 = 16
;! call 44 20 = 1160
;! call 45 = 1
;! call 46 text "denied by probe"
;! call 47 5 = 1005
;! call 48 0x40800000 = 0x40000000
;! call 49 = -1
;! call 63 = -1
;!interp call 50 drop "VM programStack overflow"
;!interp call 51 1 drop "VM opStack overflow"
;!vm call 52 = 0x55667788
;!vm word @scratch = 0x11223344
;!vm word @scratch+8 = 0
;!interp call 53 = @c_sub
;!interp call 54 drop "VM program counter out of range in OP_JUMP"
;!interp call 55 drop "VM program counter out of range in OP_CALL"
;!interp call 56 drop "VM program counter out of range in OP_LEAVE"
;!interp call 57 drop "VM program counter out of range in OP_CALL"
;!vm call 58 drop "program tried to execute code at bad location inside VM"
;!vm call 59 drop "program tried to bypass data segment bounds"
;!interp call 60 drop "Interpreter error: opStack = 2"
;!vm call 61 = 0xFFFFAB78
;!interp call 62 drop "Interpreter error: opStack = -4"
