// Inside the virtual machine: the slot record, the image header, the
// instruction set and its decoded records, and what the back ends (the
// interpreter and the native compilers) provide to the slot code.
// Only files of vm/ include this.
#pragma once

#include "vm/vm.h"

// ---------------------------------------------------------------------------
// Image format
// ---------------------------------------------------------------------------

constexpr int32_t VM_MAGIC_VER1 = 0x12721444;
constexpr int32_t VM_MAGIC_VER2 = 0x12721445;  // carries its own jump-target segment

// The start of "vm/%s.yvm", little-endian int32 fields. By the time a back end
// sees it, every field has been checked: all are >= 0, 1 <= instructionCount
// <= codeLength, and the segments lie inside the image in the order code,
// data, lit, (jtrg).
struct VmHeader {
    int32_t magic;
    int32_t instructionCount;
    int32_t codeOffset;
    int32_t codeLength;
    int32_t dataOffset;
    int32_t dataLength;
    int32_t litLength;
    int32_t bssLength;
    int32_t jtrgLength;  // VM_MAGIC_VER2 only
};
static_assert(sizeof(VmHeader) == 36, "VmHeader is the file's 36-byte header");
constexpr int VM_HEADER_VER1_SIZE = 32;
constexpr int VM_HEADER_VER2_SIZE = 36;

// Bytes allocated after a data region: a 2- or 4-byte access at its last bytes
// (start address masked only) lands here instead of outside the allocation.
constexpr int VM_DATA_GUARD = 1024;
// Minimum program stack: a region is at least data + lit + bss + this.
constexpr int VM_PROGRAM_STACK_SIZE = 0x8000;
// stackBottom = dataMask - VM_STACK_BOTTOM_OFFSET.
constexpr int VM_STACK_BOTTOM_OFFSET = 0x17FFF;

// ---------------------------------------------------------------------------
// Instruction set (row number = opcode byte)
// ---------------------------------------------------------------------------

enum VmOpcode : uint8_t {
    OP_UNDEF, OP_IGNORE, OP_BREAK, OP_ENTER, OP_LEAVE, OP_CALL, OP_PUSH, OP_POP,
    OP_CONST, OP_LOCAL, OP_JUMP,
    OP_EQ, OP_NE, OP_LTI, OP_LEI, OP_GTI, OP_GEI, OP_LTU, OP_LEU, OP_GTU, OP_GEU,
    OP_EQF, OP_NEF, OP_LTF, OP_LEF, OP_GTF, OP_GEF,
    OP_LOAD1, OP_LOAD2, OP_LOAD4, OP_STORE1, OP_STORE2, OP_STORE4,
    OP_ARG, OP_BLOCK_COPY, OP_SEX8, OP_SEX16, OP_NEGI,
    OP_ADD, OP_SUB, OP_DIVI, OP_DIVU, OP_MODI, OP_MODU, OP_MULI, OP_MULU,
    OP_BAND, OP_BOR, OP_BXOR, OP_BCOM, OP_LSH, OP_RSHI, OP_RSHU,
    OP_NEGF, OP_ADDF, OP_SUBF, OP_DIVF, OP_MULF, OP_CVIF, OP_CVFI,
    OP_MAX  // 60: opcodes of the file are below this; back ends fuse into higher ones
};
static_assert(OP_CVFI == 59, "the file's opcode numbering");

struct OpcodeInfo {
    uint8_t immediate;  // bytes after the opcode byte (0, 1 or 4)
    int8_t  stack;      // operand-stack change in bytes
    uint8_t pops;       // operands consumed
    bool    branch;     // conditional branch to the immediate
};
extern const OpcodeInfo vm_opInfo[OP_MAX];
extern const char *const vm_opNames[OP_MAX];  // "OP_UNDEF" ...

// The deepest operand stack a verified program reaches, in bytes.
constexpr int VM_MAX_OPSTACK_DEPTH = 120;

// One decoded instruction. Both back ends index these directly.
struct VmInstruction {
    int32_t value;    // the immediate; for an OP_JUMP right after an OP_CONST, that constant
    uint8_t op;       // VmOpcode, or a back end's fused opcode
    uint8_t opStack;  // depth in bytes before it; in OP_ENTER after checking: the deepest depth of its procedure
    uint8_t flags;    // VM_FLAG_*
    uint8_t spare;
    int32_t procEnd;  // OP_ENTER after checking: index of the closing OP_PUSH; else 0
};
static_assert(sizeof(VmInstruction) == 12, "records are 12 bytes");
constexpr int VM_INSTRUCTION_SLACK = 96;  // spare bytes after the records

enum : uint8_t {
    VM_FLAG_JUMP_TARGET   = 1,  // may be reached by a jump, call or return
    VM_FLAG_COMPUTED_JUMP = 2,  // OP_ENTER: its procedure holds a computed jump
};

// ---------------------------------------------------------------------------
// The slot record
// ---------------------------------------------------------------------------

struct VmSymbol {
    VmSymbol *next;
    int       value;         // instruction index
    int       profileCount;
    char      name[1];       // allocated to length
};

constexpr int VM_NAME_LENGTH = 16;

struct VirtualMachine {
    int32_t        programStack;    // data offset of the current frame; region size between calls
    VmSystemCall   systemCall;
    uint8_t       *dataBase;        // none for a native library
    int32_t       *opStack;         // compiled code's operand-stack top (set around each call)
    int32_t        instructionCount;
    char           name[VM_NAME_LENGTH];  // in use while set
    VmSlot         index;
    void          *dllHandle;
    VmMainFunction entryPoint;
    VmDllSyscall   dllSyscall;
    void         (*destroy)(VirtualMachine *vm);  // set by a compiler to release its buffer
    bool           compiled;
    uint8_t       *codeBase;        // executable buffer, or VmInstruction records when interpreted
    int32_t        codeSize;        // bytes of the executable buffer with its pointer table
    int32_t        codeLength;
    uint32_t       dataMask;        // region size - 1; all ones for a native library
    int32_t        dataLength;      // data + lit + bss
    int32_t        dataAlloc;       // region size + VM_DATA_GUARD; -1 for a native library
    int32_t        stackBottom;     // dataMask - 0x17FFF; may be negative: compare against max(stackBottom, 0), signed
    int32_t       *opStackTop;      // limit of compiled code's operand stack
    int            numSymbols;
    VmSymbol      *symbols;
    int            callLevel;
    int            breakCount;
    int32_t       *jumpTargets;
    int            numJumpTargets;
    uint32_t       crc32;
    bool           forceDataMask;
    int            hiddenCvarFlags;
    char           fileName[64];    // "vm/yagame.yvm" ...
    uint8_t       *dataReservation; // the reservation holding dataBase, or none (hunk or caller's memory)
    size_t         dataReserved;    // its bytes: dataBase + every 32-bit address + 4
    size_t         dataCommitted;   // its accessible first bytes, up to dataBase + dataAlloc
};

// The lowest programStack a procedure may open a frame at: never below the
// region's start, whatever the region's size.
inline int32_t VM_StackLimit(const VirtualMachine *vm) {
    return vm->stackBottom > 0 ? vm->stackBottom : 0;
}

// Host stack the code of the modules may use, shared by calls nested through
// system calls (each nesting level costs host stack however little program
// stack it takes): a nested call keeps the outer limit; any other call, also
// the first after an error abandoned one, starts a new budget below here.
constexpr uintptr_t VM_HOST_STACK_BUDGET = 256 * 1024;
// Calls of one module nested through system calls (callLevel): each level
// costs the host a few KB of stack whatever the module's frames.
constexpr int VM_MAX_CALL_LEVEL = 32;
extern uintptr_t vm_hostStackLimit;
inline uintptr_t VM_BeginHostStack(uintptr_t here) {
    uintptr_t saved = vm_hostStackLimit;
    if (here <= saved || here - saved > VM_HOST_STACK_BUDGET)
        vm_hostStackLimit = here - VM_HOST_STACK_BUDGET;
    return saved;
}

// A store through a local address (OP_LOCAL x, ..., OP_STOREn) is a data
// access, tested or masked; a compiler may make it a frame write only where
// the two are the same whatever frame the code runs in: up to this offset above
// the frame the word lies in the region, since a frame ends at least the entry
// frame's 24 bytes below its end.
inline bool VM_LocalStoreInRegion(int32_t offset, int32_t frame) {
    return offset >= 0 && offset <= frame + 20;
}

// x86-64: the region of size bytes (and its VM_DATA_GUARD bytes) at the start
// of a reservation that covers every 32-bit address past dataBase plus any
// displacement below 2^31 and the largest access, inaccessible past the guard bytes, so that compiled code can
// leave the range test of data addresses to the hardware. Sets dataBase,
// dataAlloc and the reservation fields; false (nothing taken) where it cannot
// be had, on IA-32 always.
bool VM_ReserveDataRegion(VirtualMachine *vm, uint32_t size);
// Leaves the reservation, cleared, for the next module to reserve (or
// releases it); the region's bytes are then gone whatever happens next.
void VM_ReleaseDataRegion(VirtualMachine *vm);
// A compiler's executable buffer: as Sys_AllocateCodeMemory (writable, not
// executable; a reused one all zero), and back for the next module.
uint8_t *VM_AllocateCodeBuffer(size_t size);
void VM_ReleaseCodeBuffer(uint8_t *code, size_t size);

// Loads an image held in memory (any buffer; the header is rewritten in host
// order) into a free slot, without files: for the fuzz target and tests.
// reserve false keeps compiled code on the range test (a region on the hunk).
VirtualMachine *VM_CreateFromImage(VmSlot slot, VmSystemCall systemCall, void *image, int size,
                                   VmMode mode, bool reserve = true);
// Test seam: the compiler VM_Create uses in compiled mode (VM_CompileX86 unless
// replaced); null restores it.
void VM_SetCompiler(bool (*compile)(VirtualMachine *vm, const VmHeader *header));
// While non-zero, each taken branch, jump, call and return of the interpreter
// counts it down; reaching 0 is ERROR_DROP "VM instruction budget exhausted".
extern int vm_interpreterBudget;

// ---------------------------------------------------------------------------
// Decoding, checking, known builds (vm_verify.cpp). The error texts live in
// a static buffer valid until the next call.
// ---------------------------------------------------------------------------

const char *VM_LoadInstructions(const uint8_t *code, int codeLength, int instructionCount,
                                VmInstruction *records);
const char *VM_CheckInstructions(VmInstruction *records, int instructionCount,
                                 const int32_t *jumpTargets, int numJumpTargets, int dataLength);
void        VM_PatchKnownModules(VirtualMachine *vm, VmInstruction *records);

// ---------------------------------------------------------------------------
// Back ends. The image is the checked file in memory: its code is the
// codeLength bytes at (const uint8_t *)header + header->codeOffset.
// ---------------------------------------------------------------------------

bool     VM_PrepareInterpreter2(VirtualMachine *vm, const VmHeader *header);
// OP_BLOCK_COPY as every back end does it: both ranges masked and cut at the
// region's end, forward in 4-byte units, then the remaining bytes.
void     VM_BlockCopy(uint8_t *data, uint32_t mask, uint32_t dest, uint32_t source, uint32_t count);
int32_t  VM_RunInterpreted(VirtualMachine *vm, int count, const int32_t *arguments);
// System call 102 as compiled code does it inline: bytes up to and including
// the first 0, the rest of the count zeros. checked: both ranges tested
// (ERROR_DROP "program tried to read/write out of data segment"); otherwise
// both start addresses masked and the copy cut at the region's end.
void     VM_StringCopy(VirtualMachine *vm, uint32_t dest, uint32_t source, uint32_t count,
                       bool checked);
// The last record of the run outside procedures that holds from: the record
// before the next OP_ENTER, or the last one. Jumps outside procedures stay in
// their run, as jumps inside one stay in their procedure.
int      VM_OutsideRunEnd(const VmInstruction *records, int count, int from);

// What both back ends must agree on (the differential tests compare them):
// - OP_DIVI/OP_DIVU/OP_MODI/OP_MODU by 0 give 0; INT_MIN / -1 gives INT_MIN and
//   INT_MIN % -1 gives 0; nothing traps.
// - OP_CVFI of NaN or out of range gives INT_MIN (what cvttss2si gives).
// - OP_NEGF flips the sign bit (0 becomes -0).
// - OP_BLOCK_COPY copies exactly n bytes (clamped to the region's end for both
//   ranges), forward, in 4-byte units and then the remaining bytes.
// - NaN branches: OP_EQF taken, OP_NEF, OP_LTF, OP_LEF, OP_GTF, OP_GEF not taken.
// - A computed jump to an unmarked record or into another procedure (or, from
//   code outside procedures, out of its run) is ERROR_DROP "program tried to
//   execute code at bad location inside VM"; a computed call lands only on an
//   OP_ENTER.
// - Locals, arguments and frame words are addressed from programStack without
//   a mask. Every procedure body runs with its own frame (transfers are checked
//   as above, returns too), programStack never goes below 0, so they stay in
//   the region and the VM_DATA_GUARD bytes after it.
// - Whatever vm_rtChecks says, the host is guarded: the program stack's floor
//   (the region's start), the host stack, the operand stack and every transfer
//   are always tested; the bits choose only the stackBottom floor (1) and the
//   data range test instead of masking (8).

// The native compiler of this build (x86-64 or IA-32). On success it fills
// codeBase, codeLength, codeSize and destroy.
bool     VM_CompileX86(VirtualMachine *vm, const VmHeader *header);
int32_t  VM_CallCompiled(VirtualMachine *vm, int count, const int32_t *arguments);
