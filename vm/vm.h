// Bytecode virtual machine: the three game-module slots, loading bytecode
// images ("vm/%s.yvm", "vm/%s.jts", "vm/%s.map") or native libraries, the
// interpreter and the call bridge in both directions. Owns the module data
// regions (on the hunk). Calls the core, the file system and the platform.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Slots and modes
// ---------------------------------------------------------------------------

enum VmSlot : int {
    VM_SLOT_GAME  = 0,  // "yagame" files, "game" for the commands
    VM_SLOT_CGAME = 1,
    VM_SLOT_UI    = 2,
};
constexpr int VM_SLOT_COUNT = 3;  // fixed by the module interfaces

enum VmMode : int {
    VM_MODE_NATIVE      = 0,  // native library, falling back to compiled bytecode
    VM_MODE_INTERPRETED = 1,
    VM_MODE_COMPILED    = 2,
};

// ---------------------------------------------------------------------------
// The system-call bridge
// ---------------------------------------------------------------------------

// [0] the system-call number, [1..15] the module's 32-bit arguments, each
// sign-extended (native modules pass host pointers, hence pointer width).
constexpr int VM_SYSCALL_ARG_COUNT = 16;
typedef intptr_t VmSyscallArgs[VM_SYSCALL_ARG_COUNT];

// The dispatcher of one slot; args points at VM_SYSCALL_ARG_COUNT values.
typedef intptr_t (*VmSystemCall)(intptr_t *args);
// The variadic form handed to a native library through its "dllEntry".
typedef intptr_t (*VmDllSyscall)(intptr_t number, ...);
// A native library's "vmMain".
typedef intptr_t (*VmMainFunction)(int callNumber, int arg1, int arg2, int arg3);
// A native library's "dllEntry".
typedef void (*VmDllEntryFunction)(VmDllSyscall syscall);

struct VirtualMachine;

// ---------------------------------------------------------------------------
// Life cycle. VM_Init once at start-up; VM_Create / VM_Free pair per slot.
// VM_FreeAll runs before the hunk is cleared (the regions live on it).
// ---------------------------------------------------------------------------

void            VM_Init();
VirtualMachine *VM_Create(VmSlot slot, VmSystemCall systemCall, VmDllSyscall dllSyscall,
                          VmMode mode);  // none on a load failure (printed); fatal on bad parms
void            VM_Free(VirtualMachine *vm);  // fatal on a running module unless forced
void            VM_FreeAll();
void            VM_Shutdown();  // at quitting: releases what freed modules left for the next
VirtualMachine *VM_Restart(VirtualMachine *vm);  // reloads the data; none on failure
VirtualMachine *VM_FindByName(const char *name);  // "game", "cgame", "ui" (any case)

// The error path and quitting may free modules that are still running.
void            VM_BeginForcedUnload();
void            VM_EndForcedUnload();
void            VM_SetDebugLevel(int level);

// ---------------------------------------------------------------------------
// Calling a module. At most three arguments. The result is pointer-width:
// a native module may return a host pointer (a denial text, for example);
// a bytecode module's 32-bit result is sign-extended. May reach Com_Error
// with ERROR_DROP (a faulting module) or ERROR_FATAL (no vm).
// ---------------------------------------------------------------------------

constexpr int VM_MAX_CALL_ARGS = 3;  // the module entry takes three integers
intptr_t        VM_Call(VirtualMachine *vm, int argumentCount, int callNumber,
                        int arg1 = 0, int arg2 = 0, int arg3 = 0);

// ---------------------------------------------------------------------------
// Module pointers. A bytecode module passes offsets into its data region;
// the dispatchers check them before use. Failure is ERROR_DROP "program
// tried to bypass data segment bounds". Native modules pass host pointers
// and are not checked.
// ---------------------------------------------------------------------------

void            VM_CheckDataRange(const VirtualMachine *vm, uint32_t offset, uint32_t length);
void            VM_CheckDataRange2(const VirtualMachine *vm, uint32_t offset1, uint32_t offset2,
                                   uint32_t length);
// Checks [pointer, pointer + length) and gives the host address of a module
// pointer (a native module's pointer as it is). NULL stays NULL.
void           *VM_ArgPointer(const VirtualMachine *vm, intptr_t pointer, uint32_t length);
bool            VM_IsNative(const VirtualMachine *vm);
// Bytes of a bytecode module's region (data, lit, bss and stack); 0 for a native library.
uint32_t        VM_DataSize(const VirtualMachine *vm);
int             VM_HiddenCvarFlags(const VirtualMachine *vm);
// True for a known module build that was made for masked data (its data accesses
// are masked whatever vm_rtChecks says, and its callers keep the old limits).
bool            VM_ForcesDataMask(const VirtualMachine *vm);
// Nonzero while the module is inside a call (a system call runs on its behalf).
int             VM_IsRunning(const VirtualMachine *vm);
