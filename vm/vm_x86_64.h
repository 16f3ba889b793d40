// The x86-64 back end of the bytecode virtual machine: what its shared routines
// call on the host side. Compiled code calls these with the Windows x64
// convention on every build (the native build declares them ms_abi), so the
// emitted machine code is the same on both platforms but for the system-call
// routine, which calls the slot's dispatcher in the host's own convention.
#pragma once

#include "vm/vm_local.h"

#define VM_X64_HOST_CALL __attribute__((ms_abi))

// Fused records of the compiler (its own copy of the records; the interpreter
// numbers its fused records independently).
enum VmX64Opcode : uint8_t {
    OP_LOCAL_SELF_COPY  = 61,  // local x = local x: nothing
    OP_LOCAL_ADD_CONST  = 62,  // local x = local x + c, in place
    OP_LOCAL_SUB_CONST  = 63,
    OP_LOCAL_BAND_CONST = 64,
    OP_LOCAL_BOR_CONST  = 65,
    OP_INLINE_STRNCPY   = 66,  // system call 102 right after its arguments
};

// Bits of vm_rtChecks.
enum VmRtCheck : int {
    VM_RTCHECK_PSTACK  = 1,
    VM_RTCHECK_OPSTACK = 2,
    VM_RTCHECK_JUMP    = 4,
    VM_RTCHECK_DATA    = 8,
};

// How system calls copy their argument words: one, two (SSE4.1) or four
// (AVX2) at a time. vm_x64ArgumentCopy chooses one for tests; -1: the widest
// the host has.
enum VmX64ArgumentCopy : int { VM_X64_COPY_WORDS, VM_X64_COPY_PAIRS, VM_X64_COPY_QUADS };
extern int vm_x64ArgumentCopy;

// Float arithmetic in the three-operand VEX forms: 1 yes, 0 no (the SSE
// forms, for tests); -1: when the host has AVX.
extern int vm_x64ThreeOperand;

// The operand stack VM_CallCompiled reserves on the host stack, in slots.
constexpr int VM_X64_OPSTACK_SLOTS = 512;

extern "C" {
VM_X64_HOST_CALL void VM_X64_BlockCopy(VmSystemCall *field, uint32_t dest, uint32_t source,
                                       uint32_t count);
// frame: the host address of the current frame; checked: 1 when the ranges are
// tested, 0 when masked.
VM_X64_HOST_CALL void VM_X64_StringCopy(VmSystemCall *field, const uint8_t *frame, int checked);
// code: one of the five error routines (VmX64Error).
[[noreturn]] VM_X64_HOST_CALL void VM_X64_RunTimeError(int code);
}
