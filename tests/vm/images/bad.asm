; Images the loader or the checker must refuse (";! refuse"), or load with a
; warning (";! prints"), one ".image" each. The refusal texts are what the
; loader prints; the checker's texts come after "VM_PrepareInterpreter2 error: ".

; ---- header and segments ----------------------------------------------------
.image truncated
proc vmMain 8
endp
.truncate 35
;! refuse "truncated image header (35 bytes long)"

.image short
.truncate 20
;! refuse "truncated image header (20 bytes long)"

.image magic
.magic 0x12345678
proc vmMain 8
endp
;! refuse "bad file magic 12345678"

.image code_offset
proc vmMain 8
endp
.header codeOffset=100000
;! refuse "bad code segment offset 100000"

.image code_offset_negative
proc vmMain 8
endp
.header codeOffset=-8
;! refuse "bad code segment offset -8"

.image code_length_zero
proc vmMain 8
endp
.header codeLength=0
;! refuse "bad code segment length 0"

.image code_length_past_end
proc vmMain 8
endp
.header codeLength=1000
;! refuse "bad code segment length 1000"

.image count_zero
proc vmMain 8
endp
.instructions 0
;! refuse "bad instruction count 0"

.image count_negative
proc vmMain 8
endp
.instructions -5
;! refuse "bad instruction count -5"

.image count_past_code
proc vmMain 8
endp
.instructions 12
;! refuse "bad instruction count 12"

.image data_offset
proc vmMain 8
endp
.header dataOffset=40
;! refuse "bad data segment offset 40"

.image data_length
proc vmMain 8
endp
.header dataLength=100
;! refuse "bad data segment length 100"

; a negative data length balanced by the lit length keeps the total size right
.image data_length_negative
proc vmMain 8
endp
.data
.word 1, 2
.header dataLength=-4 litLength=12
;! refuse "bad data segment length -4"

.image lit_trailing
proc vmMain 8
endp
.trailing 1
;! refuse "bad lit segment length 0"

; a negative lit length balanced by the jump-target length
.image lit_negative
.magic ver2
proc vmMain 8
endp
.data
.word 1, 2
.jumptargets 1
.header litLength=-4 jtrgLength=8
;! refuse "bad lit/jtrg segment length"

.image jtrg_trailing
.magic ver2
proc vmMain 8
endp
.trailing 1
;! refuse "bad lit/jtrg segment length"

.image bss_negative
proc vmMain 8
endp
.header bssLength=-1
;! refuse "bad bss segment length -1"

.image too_large
proc vmMain 8
endp
.header bssLength=0x7FFF0000
;! refuse "VM_LoadYVM: data segment is too large"

; ---- decoding -----------------------------------------------------------------
.image opcode
proc vmMain 8
.op 60
endp
;! refuse "VM_PrepareInterpreter2 error: bad opcode 3C at offset 5"

.image immediate_cut
proc vmMain 8
endp
.rawbytes 3 0
.instructions 4
;! refuse "VM_PrepareInterpreter2 error: code_pos > code_end"

.image underflow
proc vmMain 8
pop
endp
;! refuse "VM_PrepareInterpreter2 error: opStack underflow at 1"

.image overflow
proc vmMain 8
const 0
const 0
const 0
const 0
const 0
const 0
const 0
const 0
const 0
const 0
const 0
const 0
const 0
const 0
const 0
const 0
const 0
const 0
const 0
const 0
const 0
const 0
const 0
const 0
const 0
const 0
const 0
const 0
const 0
const 0
endp
;! refuse "VM_PrepareInterpreter2 error: opStack overflow at 30"

; ---- procedures -----------------------------------------------------------
.image proc_nested
enter 8
const 0
enter 8
push
leave 8
;! refuse "VM_PrepareInterpreter2 error: missing proc end before 2"

.image proc_no_leave_before
proc vmMain 8
endp
const 0
pop
proc other 8
endp
;! refuse "VM_PrepareInterpreter2 error: missing proc end before 5"

.image proc_unclosed
enter 8
const 0
leave 8
;! refuse "VM_PrepareInterpreter2 error: missing end proc for 0"

.image entry_depth
const 1
enter 8
push
leave 8
;! refuse "VM_PrepareInterpreter2 error: bad entry opstack 4 at 1"

.image frame_odd
proc vmMain 6
endp
;! refuse "VM_PrepareInterpreter2 error: bad entry programStack 6 at 0"

.image frame_large
proc vmMain 65536
endp
;! refuse "VM_PrepareInterpreter2 error: bad entry programStack 65536 at 0"

.image frame_negative
proc vmMain -8
endp
;! refuse "VM_PrepareInterpreter2 error: bad entry programStack -8 at 0"

.image frame_largest
proc vmMain 65532
endp
.bss
.space 40000
;! call 0 = 0

.image leave_frame
proc vmMain 8
const 0
leave 12
endp
;! refuse "VM_PrepareInterpreter2 error: bad programStack 12 at 2"

.image leave_depth
proc vmMain 8
const 0
const 0
leave 8
endp
;! refuse "VM_PrepareInterpreter2 error: bad opStack 8 at 3"

.image leave_outside
push
leave 0
;! refuse "VM_PrepareInterpreter2 error: unexpected proc end at 1"

; ---- branches and jumps -------------------------------------------------------
.image branch_depth
proc vmMain 8
const 0
const 0
const 0
eq vmMain_end
vmMain_end:
endp
;! refuse "VM_PrepareInterpreter2 error: bad jump opStack 12 at 4"

.image branch_range
proc vmMain 8
const 0
const 0
eq other_body
endp
proc other 8
other_body:
endp
;! refuse "VM_PrepareInterpreter2 error: jump target 7 at 2 is out of range (1,4)"

.image branch_target_depth
proc vmMain 8
const 1
target:
pop
const 1
const 2
eq target
endp
;! refuse "VM_PrepareInterpreter2 error: jump target 2 has bad opStack 4"

.image jump_depth
proc vmMain 8
const 0
const 0
jump
endp
;! refuse "VM_PrepareInterpreter2 error: bad jump opStack 8 at 3"

.image jump_enter
jump vmMain
proc vmMain 8
endp
;! refuse "VM_PrepareInterpreter2 error: jump target 2 at 0 is out of range (0,1)"

; a branch outside procedures stays in its run: into a body it would run that
; body with another frame
.image branch_into_proc
const 0
const 0
eq inside
proc vmMain 65532
inside:
local 65000
load4
endp
;! refuse "VM_PrepareInterpreter2 error: jump target 4 at 1 is out of range (0,2)"

.image self_loop
proc vmMain 8
ignore
ignore
ignore
ignore
here:
jump here
endp
;! refuse "VM_PrepareInterpreter2 error: self loop at 5"

; ---- calls -----------------------------------------------------------------
.image call_depth
proc vmMain 8
call
endp
;! refuse "VM_PrepareInterpreter2 error: bad call opStack at 1"

.image call_range
proc vmMain 8
call 999
ret
endp
;! refuse "VM_PrepareInterpreter2 error: call target 999 is out of range"

.image call_opcode
proc vmMain 8
call 2
ret
endp
;! refuse "VM_PrepareInterpreter2 error: call target 2 has bad opcode 5"

.image call_main
proc vmMain 8
call vmMain
ret
endp
;! refuse "VM_PrepareInterpreter2 error: explicit vmMain call inside VM"

; ---- locals, arguments, constant addresses, copies ----------------------------
.image local_outside
local 8
load4
pop
proc vmMain 8
endp
;! refuse "VM_PrepareInterpreter2 error: missing proc frame for local 8 at 0"

.image local_low
proc vmMain 8
local 4
load4
ret
endp
;! refuse "VM_PrepareInterpreter2 error: bad local address 4 at 1"

.image local_high
proc vmMain 8
local 264
load4
ret
endp
;! refuse "VM_PrepareInterpreter2 error: bad local address 264 at 1"

.image load4_end
.data
.space 16
.code
proc vmMain 8
const 13
load4
ret
endp
;! refuse "VM_PrepareInterpreter2 error: bad load4 address 13 at 1"

.image load4_last
.data
.space 12
.word 0x5eed
.code
proc vmMain 8
const 12
load4
ret
endp
;! call 0 = 0x5eed

.image load2_end
.data
.space 16
.code
proc vmMain 8
const 15
load2
ret
endp
;! refuse "VM_PrepareInterpreter2 error: bad load2 address 15 at 1"

.image load1_negative
proc vmMain 8
const -1
load1
ret
endp
;! refuse "VM_PrepareInterpreter2 error: bad load1 address -1 at 1"

.image argument
proc vmMain 16
const 0
arg 4
endp
;! refuse "VM_PrepareInterpreter2 error: bad argument address 4 at 2"

.image argument_frame
proc vmMain 16
const 0
arg 16
endp
;! refuse "VM_PrepareInterpreter2 error: bad argument address 16 at 2"

.image copy_count
.data
.space 16
.code
proc vmMain 8
const 0
const 4
block_copy 16
endp
;! refuse "VM_PrepareInterpreter2 error: bad count 16 for block copy at 3"

.image no_return
proc vmMain 8
endp
const 0
pop
;! refuse "VM_PrepareInterpreter2 error: missing return instruction at the end of the image"

; ---- running off the end --------------------------------------------------
.image undef_only
undef
;! call 0 drop "program tried to execute code outside VM"

; ---- jump-target lists -----------------------------------------------------
.image list_range
.magic ver2
proc vmMain 8
endp
.jumptargets 3
;! prints "jump target 0 set on instruction 3 that is out of range [0..2]"
;! call 0 = 0

.image list_depth
.magic ver2
proc vmMain 8
const 1
pop
endp
.jumptargets 1 2
;! prints "jump target 1 set on instruction 2 (OP_POP) with bad opStack 4"

.image jts_file
proc vmMain 8
endp
.jumptargets 1
;! prints "Loading jts file vm/yagame.jts..."
;! prints "Loading 1 external jump table targets"

.image jts_crc
proc vmMain 8
endp
.jumptargets 1
.jtscrc 0
;! prints " crc32 mismatch: 00000000 <-> "
;! call 0 = 0

.image jts_header
proc vmMain 8
endp
.jumptargets 1
.jtslength 12
;! prints " bad file header."

.image ver2
.magic ver2
proc vmMain 8
endp
.jumptargets 1
;! prints "...which has vmMagic VM_MAGIC_VER2"
;! prints "Loading 1 jump table targets"
