// x86-64 native compiler for bytecode modules: a template emitter. Every
// instruction becomes a few fixed machine-code sequences (hexadecimal text with
// constants patched in), with a one-sequence peephole memory, constants folded
// into their consumer and a few fused local updates. The program is emitted four
// times; the first three passes only measure. No encoding's size depends on an
// address (jumps and calls are rel32), so the sizes settle in the first.
//
// Registers inside compiled code:
//   rbx data base      r12 &vm->systemCall
//   esi programStack   rbp rbx + rsi (the frame)        rdi operand-stack top
//   eax ecx edx r10 r11 xmm0-xmm5: scratch
//   r8 r9 r13 r14 r15 xmm6-xmm15: the procedure's locals (see PromotedLocal)
// The data mask, the stack floors and the instruction pointer table are
// constants in the code. The entry saves xmm6-xmm15 on every host. With AVX,
// float arithmetic takes its three-operand forms, which spare the copies of
// operands that live on in locals' registers.
// Every nesting level costs the host stack one return address; the routines
// that call the host align the stack themselves, and every call out of
// compiled code is made aligned, with the Windows x64 convention.
// A procedure returns its value in eax and restores esi and rbp itself.
//
// [SECTION] raw emission          Emit (templates), Emit1/2/4/8, EmitRel32, EmitHostCall, PadTo
// [SECTION] peephole memory       Remember, TakeBack, MoveOpStack, TopEax, TopXmm0, PushEax, PopEax
// [SECTION] data addresses        CheckAddressEax/Ecx (test, mask or none), frame and data operands
// [SECTION] branches              BranchOpcode, EmitBranch
// [SECTION] instructions          EmitFoldedConstant, EmitLocalUpdate, EmitEnter, EmitComputedJump
// [SECTION] operand stack in registers  WritesOperands (facts end), EmitReg*,
// [SECTION] locals in registers   ReloadPromoted, AfterFrameStore, write-back, stack guards, stubs
//                                 cached slots (KeepSlotsFrom), frame copies, CheckAddress,
//                                 EmitCached, EmitInstruction
// [SECTION] entry and routines    EmitEntry, call, system call, block copy, string copy, errors,
//                                 EmitProgram
// [SECTION] preparing the records FindProcedureEnds, FusePatterns, ChooseProcedureLocals,
//                                 RunTimeChecks
// [SECTION] data faults           VM_X64_DataFault (reservation pages), VM_DestroyCompiled
// [SECTION] host side             VM_X64_BlockCopy, VM_X64_StringCopy, VM_X64_RunTimeError
// [SECTION] compiling and calling VM_CompileX86, VM_CallCompiled

#include "vm/vm_x86_64.h"

#include <string.h>

#include <initializer_list>

#include <cpuid.h>

#include "core/core.h"
#include "core/sys.h"

namespace {

// Offsets of the host routines that follow the code.
enum VmX64Routine : int {
    ROUTINE_CALL,       // computed call
    ROUTINE_SYSCALL,    // system call: eax = number
    ROUTINE_BLOCKCOPY,  // ecx = bytes, [rdi] source, [rdi-4] destination
    ROUTINE_STRNCPY,    // bounded string copy of the frame's three arguments
    ROUTINE_ERROR_BAD_LOCATION,
    ROUTINE_ERROR_OUTSIDE,
    ROUTINE_ERROR_PSTACK,
    ROUTINE_ERROR_OPSTACK,
    ROUTINE_ERROR_DATA,
    ROUTINE_COUNT
};
constexpr int ROUTINE_FIRST_ERROR = ROUTINE_ERROR_BAD_LOCATION;

const char *const x64ErrorTexts[] = {
    "program tried to execute code at bad location inside VM",
    "program tried to execute code outside VM",
    "program tried to overflow program stack",
    "program tried to overflow opcode stack",
    "program tried to read/write out of data segment",
};

// The first bytes of every procedure's code: sub esi, imm32. No other
// sequence starts with them, so a computed call can tell a procedure entry.
constexpr uint16_t X64_ENTER_PREFIX = 0xEE81;

constexpr int X64_PASSES = 4;  // three measure, the last writes

constexpr uint8_t X64_LOOP_HEAD = 1;  // VmInstruction::spare: a way back reaches it

constexpr int X64_HOST_TESTED_FRAME = 16;  // smaller frames test the host stack at entry

// The 15 argument words of a system call, with one more past them, as pairs.
constexpr int X64_SYSCALL_PAIRS = 8;

// Peephole memory: the kind of the last sequence written.
enum SequenceKind : uint8_t {
    SEQ_NONE,
    SEQ_MOVE,         // lea rdi, [rdi + value]
    SEQ_STORE_EAX,    // mov [rdi], eax
    SEQ_STORE_CONST,  // mov dword [rdi], value
    SEQ_STORE_XMM0,   // movss [rdi], xmm0
};

struct Sequence {
    SequenceKind kind;
    int          start;  // start and value mean nothing while kind is SEQ_NONE
    int32_t      value;
};

// A cached operand-stack slot (see "operand stack in registers").
// VALUE_LOCAL is the address programStack + constant, not yet computed.
enum ValueKind : uint8_t { VALUE_GPR, VALUE_XMM, VALUE_CONST, VALUE_LOCAL };
struct CachedValue {
    ValueKind kind;
    uint8_t   reg;
    int32_t   constant;
    uint32_t  bound = UINT32_MAX;  // VALUE_GPR: the value, unsigned, is at most this
};
constexpr int X64_CACHED_SLOTS = 8;
// A frame word whose value a register holds (written by OP_ARG or loaded):
// a later load of the word takes the register instead.
struct FrameCopy {
    int32_t   offset;
    ValueKind kind;
    uint8_t   reg;
};
constexpr int X64_FRAME_COPIES = 8;

// A frame word that lives in a register for its whole procedure. Its stores
// may leave the new value in the register only (FindWordStates): the word is
// written back before anything else may read it (calls, system calls, copies,
// returns, narrow frame accesses, a data access into the program stack, and
// the ways into a jump target that may find the register stale), and the
// register is loaded again after anything else may have written the word.
struct PromotedLocal {
    int32_t   offset;
    ValueKind kind;
    uint8_t   reg;
};
// r8 r9 r13 r14 r15 and xmm6-xmm15: no fixed role and outside the scratch pools.
constexpr uint8_t kPromotedGprs[] = {8, 9, 13, 14, 15};
constexpr int     kPromotedXmmFirst = 6;
constexpr int     X64_PROMOTED_MAX = 15;
struct ProcedureLocals {
    int      first, count;  // in X64Compiler::promotedAll
    int      map;           // its X64_LOCAL_MAP entries in X64Compiler::localMaps
    uint64_t words;         // bit (offset / 4) % 64 of each local, for offsets past the map
};
constexpr int X64_LOCAL_MAP = 64;  // frame words looked up by index: 1 + the local there, else 0

struct OpcodeWrites {
    const char *opcode;
    bool        readOnlyRegister, readOnlyMemory, writesRm, writesGpr, writesXmm;
};
constexpr int X64_OPCODE_CACHE = 256;  // the hash below keeps 8 bits

// A template's bytes, read on its first use (keyed by its address: every
// template is a string constant).
struct ParsedTemplate {
    const char *hex;
    uint8_t     length;
    uint8_t     bytes[23];
};
constexpr int X64_TEMPLATE_CACHE = 2048;  // the hash below keeps 11 bits: few templates share an entry

// Both tables outlive a compile: their keys are string constants, so an entry
// stays right, and a start neither clears them nor reads its templates again.
OpcodeWrites   x64OpcodeWrites[X64_OPCODE_CACHE];
ParsedTemplate x64Templates[X64_TEMPLATE_CACHE];

struct X64Compiler {
    VirtualMachine *vm;
    VmInstruction  *records;
    int32_t        *offsets;  // code offset of each instruction
    int             count;
    int             current;  // instruction being emitted
    uint8_t        *out;      // null while measuring
    uint8_t        *codeBase;
    int             pc;
    int             codeLength;  // of the previous pass, a multiple of 8
    int             routines[ROUTINE_COUNT];
    int             argumentCopy;  // VmX64ArgumentCopy: how system calls copy argument words
    bool            threeOperand;  // float arithmetic in its VEX form (AVX)
    int             syscallEntries[X64_SYSCALL_PAIRS];  // by the pairs copied one word at a time
    unsigned        syscallUsed;  // the entries this pass's sites call (bit: pairs)
    int             rtChecks;
    int32_t         stackFloor;  // lowest programStack a procedure may open its frame at
    bool            maskData;
    bool            flatCalls;  // no call leaves operand slots beneath it (CallsLeaveNoSlots)
    bool            guarded;  // range test left to the reservation's inaccessible pages
    int32_t         dataDisplacement;  // of the next EmitRegData's address, see OP_ADD
    int             jumpLow, jumpHigh;  // computed-jump range of the current procedure
    int             frameSize;          // of the current procedure, -1 outside procedures
    Sequence        last, previous;
    CachedValue     cached[X64_CACHED_SLOTS];  // the top slots not in memory, lowest first
    int             cachedCount;
    // Facts of the cached forms about a register's value: that it passed the
    // data test (checked) and that it equals a frame word (frameCopies). A fact
    // belongs to the value, not the register: every instruction that writes the
    // register (a load into it, arithmetic, a move, a reload from a spill) ends
    // its facts. The cached forms emit register operands only through the
    // EmitReg* helpers, which end the facts of the register the instruction
    // writes (WritesOperands); calls, system calls and every other memory form
    // end all facts (EmitInstruction), and so does every jump target.
    FrameCopy       frameCopies[X64_FRAME_COPIES];
    int             frameCopyCount;
    bool            checked[16];
    const ProcedureLocals *procedures;  // by procedure, in program order
    const PromotedLocal   *promotedAll;
    const PromotedLocal   *promoted;      // of the current procedure
    uint8_t               *localMaps;     // see ProcedureLocals
    int                    promotedCount;
    const uint8_t         *localMap;      // the current procedure's entries of localMaps
    uint64_t               localWords;    // and its ProcedureLocals::words
    int                    procedure;     // procedures opened so far in this pass
    // A data access that may reach the program stack: stub k is emitted after
    // its procedure, at stubOffsets[k] (from the previous pass), writes back
    // the locals of stubMasks[k], makes a store again (the stubStoreLengths[k]
    // bytes at stubStores[k]) and loads every local again after it, and
    // returns to stubReturns[k].
    int32_t        *stubOffsets, *stubReturns, *stubStores, *stubStoreLengths;
    uint16_t       *stubMasks;
    int32_t        *directEntries;  // by procedure: where direct calls enter (from the previous pass)
    int32_t        *procedureAt;    // by OP_ENTER index: its procedure
    uint16_t       *liveWords;      // by instruction: the promoted locals read before written from there
    // by instruction, see FindWordStates
    uint16_t       *staleWords, *dirtyWords, *edgeWords;
    uint8_t        *registerOnly;
    uint32_t       *localBounds;  // by instruction, see FindLocalBounds; null: none
    int             stubCount, stubFirst, stubCapacity;
    // Float constants, read RIP-relative from after the routines (where the
    // previous pass put them): no round trip through an integer register.
    int32_t        *pool;
    uint8_t        *consumers;  // SlotConsumer - from + 2 by record and depth below its own (0: not found yet)
    int             poolCount, poolCapacity, poolStart;
    char            badHexChar;       // a malformed template (raised after the pass)
    const char     *dropText;         // "bad jump size" (raised after the pass)
};

// ---------------------------------------------------------------------------
// [SECTION] raw emission
// ---------------------------------------------------------------------------

// Every Emit comes here: the kinds alone (see Sequence), and no copy of last
// into previous, which would read it back at once as one wider load that
// waits for the narrow store before it.
void ForgetSequences(X64Compiler &c) {
    c.last.kind = c.previous.kind = SEQ_NONE;
}

void EmitByteRaw(X64Compiler &c, uint8_t b) {
    if (c.out) {
        c.out[c.pc] = b;
    }
    c.pc++;
}

// Hex digit values by character, -1 for any other (the compiler reads its
// templates on every pass: this is on its hot path).
struct HexTable {
    int8_t value[256];
    constexpr HexTable() : value() {
        for (int i = 0; i < 256; i++) {
            value[i] = -1;
        }
        for (int i = 0; i < 10; i++) {
            value['0' + i] = (int8_t)i;
        }
        for (int i = 0; i < 6; i++) {
            value['A' + i] = value['a' + i] = (int8_t)(10 + i);
        }
    }
};
constexpr HexTable kHex;

int HexDigit(char ch) { return kHex.value[(uint8_t)ch]; }

// A template: hexadecimal byte pairs separated by spaces.
void EmitHex(X64Compiler &c, const char *hex) {
    for (const char *p = hex; *p;) {
        if (*p == ' ') {
            p++;
            continue;
        }
        int high = HexDigit(p[0]);
        int low = high < 0 ? -1 : HexDigit(p[1]);
        if (low < 0) {
            if (!c.badHexChar) {
                c.badHexChar = high < 0 ? p[0] : p[1];
            }
            return;
        }
        if (c.out) {
            c.out[c.pc] = (uint8_t)(high * 16 + low);
        }
        c.pc++;
        p += 2;
    }
}

// The bytes of a well-formed template that fits the cache.
bool ParseTemplate(const char *hex, ParsedTemplate &t) {
    int n = 0;
    for (const char *p = hex; *p;) {
        if (*p == ' ') {
            p++;
            continue;
        }
        int high = HexDigit(p[0]);
        int low = high < 0 ? -1 : HexDigit(p[1]);
        if (low < 0 || n == (int)sizeof(t.bytes)) {
            return false;
        }
        t.bytes[n++] = (uint8_t)(high * 16 + low);
        p += 2;
    }
    t.length = (uint8_t)n;
    t.hex = hex;
    return true;
}

void EmitBytes(X64Compiler &c, const ParsedTemplate &t) {
    if (c.out) {
        memcpy(c.out + c.pc, t.bytes, t.length);
    }
    c.pc += t.length;
}

// Emit of a template not in the table: read it into its entry first.
[[gnu::noinline]] void EmitNewTemplate(X64Compiler &c, const char *hex, ParsedTemplate &t) {
    if (!ParseTemplate(hex, t)) {
        t.hex = nullptr;
        EmitHex(c, hex);  // reports a malformed one
        return;
    }
    EmitBytes(c, t);
}

void Emit(X64Compiler &c, const char *hex) {
    ForgetSequences(c);
    ParsedTemplate &t = x64Templates[((uint64_t)(uintptr_t)hex * 0x9E3779B97F4A7C15ull) >> 53];
    if (t.hex != hex) {
        EmitNewTemplate(c, hex, t);  // a tail call: the common way keeps no registers
        return;
    }
    EmitBytes(c, t);
}

void Emit1(X64Compiler &c, int v) {
    ForgetSequences(c);
    EmitByteRaw(c, (uint8_t)v);
}

void Emit2(X64Compiler &c, int v) {
    Emit1(c, v);
    Emit1(c, v >> 8);
}

void Emit4(X64Compiler &c, int32_t v) {
    ForgetSequences(c);
    if (c.out) {
        uint32_t u = (uint32_t)v;
        memcpy(c.out + c.pc, &u, 4);  // little-endian host
    }
    c.pc += 4;
}

void Emit8(X64Compiler &c, uint64_t v) {
    Emit4(c, (int32_t)(uint32_t)v);
    Emit4(c, (int32_t)(uint32_t)(v >> 32));
}

void EmitAddress(X64Compiler &c, const void *p) { Emit8(c, (uint64_t)(uintptr_t)p); }

bool FitsInt8(int32_t v) { return v >= -128 && v <= 127; }

// A rel32 operand reaching the code offset target.
void EmitRel32(X64Compiler &c, int target) { Emit4(c, target - (c.pc + 4)); }

void EmitJumpToRoutine(X64Compiler &c, const char *opcode, int routine) {
    Emit(c, opcode);
    EmitRel32(c, c.routines[routine]);
}

void EmitJumpToInstruction(X64Compiler &c, const char *opcode, int target) {
    Emit(c, opcode);
    EmitRel32(c, c.offsets[target]);
}

// mov rax, function; call rax
void EmitHostCall(X64Compiler &c, const void *function) {
    Emit(c, "48 B8");
    EmitAddress(c, function);
    Emit(c, "FF D0");
}

// A slot field's displacement from r12.
int32_t SlotOffset(size_t fieldOffset) {
    return (int32_t)((int64_t)fieldOffset - (int64_t)offsetof(VirtualMachine, systemCall));
}

// mov rdx, the instruction pointer table (known in the writing pass only)
void EmitTableAddress(X64Compiler &c) {
    Emit(c, "48 BA");
    EmitAddress(c, c.codeBase ? c.codeBase + c.codeLength : nullptr);
}

void PadTo(X64Compiler &c, int multiple) {
    while (c.pc % multiple) {
        Emit(c, "90");
    }
}

// Pads to a multiple of `align` (a power of two) with whole no-op
// instructions: the padding may be run through.
void AlignCode(X64Compiler &c, int align) {
    static const char *const nops[] = {
        "", "90", "66 90", "0F 1F 00", "0F 1F 40 00", "0F 1F 44 00 00", "66 0F 1F 44 00 00",
        "0F 1F 80 00 00 00 00", "0F 1F 84 00 00 00 00 00", "66 0F 1F 84 00 00 00 00 00",
    };
    int pad = -c.pc & (align - 1);
    for (; pad > 9; pad -= 9) {
        Emit(c, nops[9]);
    }
    Emit(c, nops[pad]);
}

// ---------------------------------------------------------------------------
// [SECTION] peephole memory: the last sequence and the operand stack
// ---------------------------------------------------------------------------

void Remember(X64Compiler &c, SequenceKind kind, int start, int32_t value, const Sequence &before) {
    c.previous = before;
    c.last = Sequence{kind, start, value};
}

// Takes back the bytes of the last sequence; the current instruction's
// recorded offset moves back with them.
void TakeBack(X64Compiler &c) {
    c.pc = c.last.start;
    c.last = c.previous;
    c.previous = Sequence{SEQ_NONE, c.pc, 0};
    if (c.offsets[c.current] > c.pc) {
        c.offsets[c.current] = c.pc;
    }
}

// rdi += delta, merged with a move just written.
void MoveOpStack(X64Compiler &c, int delta) {
    if (c.last.kind == SEQ_MOVE) {
        delta += c.last.value;
        TakeBack(c);
    }
    if (delta == 0) {
        return;
    }
    Sequence before = c.last;
    int start = c.pc;
    if (FitsInt8(delta)) {
        Emit(c, "48 8D 7F");
        Emit1(c, delta);
    } else {
        Emit(c, "48 8D BF");
        Emit4(c, delta);
    }
    Remember(c, SEQ_MOVE, start, delta, before);
}

void StoreEaxTop(X64Compiler &c) {
    Sequence before = c.last;
    int start = c.pc;
    Emit(c, "89 07");
    Remember(c, SEQ_STORE_EAX, start, 0, before);
}

void StoreXmm0Top(X64Compiler &c) {
    Sequence before = c.last;
    int start = c.pc;
    Emit(c, "F3 0F 11 07");
    Remember(c, SEQ_STORE_XMM0, start, 0, before);
}

void LoadEaxConstant(X64Compiler &c, int32_t v) {
    if (v == 0) {
        Emit(c, "31 C0");  // xor eax, eax
    } else {
        Emit(c, "B8");
        Emit4(c, v);
    }
}

void PushEax(X64Compiler &c) {
    MoveOpStack(c, 4);
    StoreEaxTop(c);
}

void PushXmm0(X64Compiler &c) {
    MoveOpStack(c, 4);
    StoreXmm0Top(c);
}

void PushConstant(X64Compiler &c, int32_t v) {
    MoveOpStack(c, 4);
    Sequence before = c.last;
    int start = c.pc;
    Emit(c, "C7 07");
    Emit4(c, v);
    Remember(c, SEQ_STORE_CONST, start, v, before);
}

// The top into eax; the caller overwrites or pops the top slot.
void TopEax(X64Compiler &c) {
    switch (c.last.kind) {
    case SEQ_STORE_EAX:
        TakeBack(c);
        break;
    case SEQ_STORE_CONST: {
        int32_t v = c.last.value;
        TakeBack(c);
        LoadEaxConstant(c, v);
        break;
    }
    case SEQ_STORE_XMM0:
        TakeBack(c);
        Emit(c, "66 0F 7E C0");  // movd eax, xmm0
        break;
    default:
        Emit(c, "8B 07");  // mov eax, [rdi]
        break;
    }
}

// TopEax for an operation that touches neither rdi nor the operand stack: a
// move of rdi just before the top's store is taken back as well, and the
// caller makes it (MoveOpStack with the result) after the operation, where
// it can merge with the next move.
int TopEaxLate(X64Compiler &c) {
    SequenceKind kind = c.last.kind;
    if (kind != SEQ_STORE_EAX && kind != SEQ_STORE_CONST && kind != SEQ_STORE_XMM0) {
        TopEax(c);
        return 0;
    }
    int32_t v = c.last.value;
    TakeBack(c);
    int late = 0;
    if (c.last.kind == SEQ_MOVE) {
        late = c.last.value;
        TakeBack(c);
    }
    if (kind == SEQ_STORE_CONST) {
        LoadEaxConstant(c, v);
    } else if (kind == SEQ_STORE_XMM0) {
        Emit(c, "66 0F 7E C0");  // movd eax, xmm0
    }
    return late;
}

void PopEax(X64Compiler &c) {
    TopEax(c);
    MoveOpStack(c, -4);
}

// The top into xmm0; the caller overwrites or pops the top slot.
void TopXmm0(X64Compiler &c) {
    switch (c.last.kind) {
    case SEQ_STORE_XMM0:
        TakeBack(c);
        break;
    case SEQ_STORE_EAX:
        TakeBack(c);
        Emit(c, "66 0F 6E C0");  // movd xmm0, eax
        break;
    case SEQ_STORE_CONST: {
        int32_t v = c.last.value;
        TakeBack(c);
        LoadEaxConstant(c, v);
        Emit(c, "66 0F 6E C0");
        break;
    }
    default:
        Emit(c, "F3 0F 10 07");  // movss xmm0, [rdi]
        break;
    }
}

// TopXmm0 with the move of rdi made late (see TopEaxLate).
int TopXmm0Late(X64Compiler &c) {
    SequenceKind kind = c.last.kind;
    if (kind != SEQ_STORE_EAX && kind != SEQ_STORE_CONST && kind != SEQ_STORE_XMM0) {
        TopXmm0(c);
        return 0;
    }
    int32_t v = c.last.value;
    TakeBack(c);
    int late = 0;
    if (c.last.kind == SEQ_MOVE) {
        late = c.last.value;
        TakeBack(c);
    }
    if (kind == SEQ_STORE_CONST) {
        LoadEaxConstant(c, v);
        Emit(c, "66 0F 6E C0");  // movd xmm0, eax
    } else if (kind == SEQ_STORE_EAX) {
        Emit(c, "66 0F 6E C0");
    }
    return late;
}

void PopXmm0(X64Compiler &c) {
    TopXmm0(c);
    MoveOpStack(c, -4);
}

// ---------------------------------------------------------------------------
// [SECTION] data addresses: tested against dataMask (bit 8), masked, or left to
// the reservation's pages
// ---------------------------------------------------------------------------

void CheckAddressEax(X64Compiler &c) {
    if (c.maskData) {
        Emit(c, "25");  // and eax, dataMask
        Emit4(c, (int32_t)c.vm->dataMask);
    } else if (!c.guarded) {
        Emit(c, "3D");  // cmp eax, dataMask
        Emit4(c, (int32_t)c.vm->dataMask);
        EmitJumpToRoutine(c, "0F 87", ROUTINE_ERROR_DATA);
    }
}

void CheckAddressEcx(X64Compiler &c) {
    if (c.maskData) {
        Emit(c, "81 E1");  // and ecx, dataMask
        Emit4(c, (int32_t)c.vm->dataMask);
    } else if (!c.guarded) {
        Emit(c, "81 F9");  // cmp ecx, dataMask
        Emit4(c, (int32_t)c.vm->dataMask);
        EmitJumpToRoutine(c, "0F 87", ROUTINE_ERROR_DATA);
    }
}

// [rbp + offset] operand bytes after an opcode whose modrm reg field is reg.
void EmitFrameOperand(X64Compiler &c, int reg, int32_t offset) {
    if (FitsInt8(offset)) {
        Emit1(c, 0x45 | (reg << 3));
        Emit1(c, offset);
    } else {
        Emit1(c, 0x85 | (reg << 3));
        Emit4(c, offset);
    }
}

// [rbx + address] operand bytes for a constant address.
void EmitDataOperand(X64Compiler &c, int reg, int32_t address) {
    if (FitsInt8(address)) {
        Emit1(c, 0x43 | (reg << 3));
        Emit1(c, address);
    } else {
        Emit1(c, 0x83 | (reg << 3));
        Emit4(c, address);
    }
}

// The opcode bytes of a load into eax: zero-extending, or sign-extending when
// a sign extension follows (which is then skipped).
const char *LoadOpcode(X64Compiler &c, int op, int *next) {
    int after = *next;
    int extend = after < c.count && !(c.records[after].flags & VM_FLAG_JUMP_TARGET)
                     ? c.records[after].op
                     : -1;
    if (extend == OP_SEX8) {
        (*next)++;
        return "0F BE";  // movsx eax, byte
    }
    if (extend == OP_SEX16 && op != OP_LOAD1) {
        (*next)++;
        return "0F BF";  // movsx eax, word
    }
    if (extend == OP_SEX16) {
        (*next)++;  // a zero-extended byte is already sign-extended from 16 bits
    }
    switch (op) {
    case OP_LOAD1: return "0F B6";
    case OP_LOAD2: return "0F B7";
    default:       return "8B";
    }
}

// The largest value a load with this opcode (of LoadOpcode) gives.
uint32_t LoadBound(const char *opcode) {
    return !strcmp(opcode, "0F B6") ? 0xFF : !strcmp(opcode, "0F B7") ? 0xFFFF : UINT32_MAX;
}

// ---------------------------------------------------------------------------
// [SECTION] branches
// ---------------------------------------------------------------------------

// The jcc opcode of a conditional branch. Floats use the unsigned conditions:
// an unordered pair (a NaN) takes OP_EQF only, as in the interpreter. OP_LTF
// and OP_LEF compare the operands the other way round (b > a, b >= a), so
// that a NaN does not take them either.
const char *BranchOpcode(X64Compiler &c, int op) {
    switch (op) {
    case OP_EQ:  case OP_EQF: return "0F 84";
    case OP_NE:  case OP_NEF: return "0F 85";
    case OP_LTI: return "0F 8C";
    case OP_LEI: return "0F 8E";
    case OP_GTI: return "0F 8F";
    case OP_GEI: return "0F 8D";
    case OP_LTU: return "0F 82";
    case OP_LEU: return "0F 86";
    case OP_LTF: return "0F 87";
    case OP_LEF: return "0F 83";
    case OP_GTU: case OP_GTF: return "0F 87";
    case OP_GEU: case OP_GEF: return "0F 83";
    default:
        if (!c.dropText) {
            c.dropText = "bad jump size";
        }
        return "";
    }
}

bool IsIntegerBranch(int op) { return op >= OP_EQ && op <= OP_GEU; }
bool IsFloatBranch(int op) { return op >= OP_EQF && op <= OP_GEF; }
bool SwapsOperands(int op) { return op == OP_LTF || op == OP_LEF; }

void EmitBranch(X64Compiler &c, int op, int target) {
    const char *jcc = BranchOpcode(c, op);
    if (*jcc) {
        EmitJumpToInstruction(c, jcc, target);
    }
}

// ---------------------------------------------------------------------------
// [SECTION] instructions
// ---------------------------------------------------------------------------

int SlotConsumer(const VmInstruction *records, int count, int from, int depth);
constexpr int X64_CONSUMER_KEYS = 4;  // depths a record's consumer is kept for
void ReloadPromoted(X64Compiler &c);
void ReloadLive(X64Compiler &c, int at);
void WriteBackDirty(X64Compiler &c);
void WriteBackForJump(X64Compiler &c, int target);
void WriteBackOverlapping(X64Compiler &c, int32_t offset, int size);
void GuardDataLoad(X64Compiler &c, int reg);
unsigned DirtyWords(const X64Compiler &c);
int BeginDataStore(X64Compiler &c, int reg, int first);
void EndDataStore(X64Compiler &c, int stub, int start);
void PushCallResult(X64Compiler &c);
unsigned RegisterArguments(const X64Compiler &c, int enter, const PromotedLocal **locals);
void LoadPromoted(X64Compiler &c, const PromotedLocal &p, int32_t offset);
void KeepSlotsFrom(X64Compiler &c, ValueKind kind, int reg, int first);

bool IsTarget(const X64Compiler &c, int i) {
    return i < c.count && (c.records[i].flags & VM_FLAG_JUMP_TARGET);
}

bool IsFloatArithmetic(int op) { return op >= OP_ADDF && op <= OP_MULF; }

// Whether instruction i takes the top as a float (in xmm0): a 4-byte load
// just before it then goes to xmm0 directly.
bool TakesFloatTop(const X64Compiler &c, int i) {
    if (i >= c.count || IsTarget(c, i)) {
        return false;
    }
    int op = c.records[i].op;
    if (IsFloatArithmetic(op) || op == OP_CVFI || IsFloatBranch(op)) {
        return true;
    }
    return op == OP_CONST && i + 1 < c.count && !IsTarget(c, i + 1) &&
           (IsFloatArithmetic(c.records[i + 1].op) || IsFloatBranch(c.records[i + 1].op));
}

// The immediate forms that leave eax as it is.
bool IsIdentity(int op, int32_t v) {
    switch (op) {
    case OP_ADD: case OP_SUB: case OP_BOR: case OP_BXOR:
    case OP_LSH: case OP_RSHI: case OP_RSHU:
        return v == 0;
    case OP_BAND:
        return v == -1;
    case OP_MULI: case OP_MULU:
        return v == 1;
    default:
        return false;
    }
}

// The argument words (bit w: word w, at frame + 4 + 4w) a frame store may
// have written in the bytes [offset, offset + size).
unsigned ArgumentWords(int32_t offset, int size) {
    unsigned words = 0;
    for (int w = 1; w < VM_SYSCALL_ARG_COUNT; w++) {
        if ((int64_t)offset < 8 + 4 * w && (int64_t)offset + size > 4 + 4 * w) {
            words |= 1u << w;
        }
    }
    return words;
}

// How many pairs of argument words the system call made by the OP_CONST at
// i copies one word at a time: those its own block may just have stored
// (OP_ARG, a fused update, the write-back before the call). Only the speed
// depends on it.
int SyscallScalarPairs(const X64Compiler &c, int i) {
    if (c.argumentCopy == VM_X64_COPY_WORDS) {
        return X64_SYSCALL_PAIRS;
    }
    unsigned words = 0;
    for (int k = 0; k < c.promotedCount; k++) {
        if (DirtyWords(c) & (1u << k)) {
            words |= ArgumentWords(c.promoted[k].offset, 4);
        }
    }
    for (int k = i - 1; k >= c.jumpLow && k >= i - 64; k--) {
        const VmInstruction &q = c.records[k];
        if (q.op == OP_CALL || q.op == OP_BLOCK_COPY || q.op == OP_ENTER) {
            break;
        }
        if (q.op == OP_ARG || (q.op >= OP_LOCAL_ADD_CONST && q.op <= OP_LOCAL_BOR_CONST)) {
            words |= ArgumentWords(q.value, 4);
        }
        if (q.flags & VM_FLAG_JUMP_TARGET) {
            break;
        }
    }
    int highest = 0;
    while (words >> (highest + 1)) {
        highest++;
    }
    return (highest + 1) / 2;
}

// OP_CONST v folded into the instruction after it; returns the next index, or
// -1 when that instruction takes no constant.
int EmitFoldedConstant(X64Compiler &c, int i) {
    int n = i + 1;
    if (n >= c.count || IsTarget(c, n)) {
        return -1;
    }
    int32_t v = c.records[i].value;
    const VmInstruction &next = c.records[n];
    int op = next.op;

    if (op == OP_CALL) {
        if (v >= 0) {
            const PromotedLocal *locals;  // dirty locals went back before the arguments moved
            Emit(c, "E8");
            EmitRel32(c, RegisterArguments(c, v, &locals) ? c.directEntries[c.procedureAt[v]] : c.offsets[v]);
            ReloadLive(c, n + 1);
            PushCallResult(c);
            return n + 1;
        }
        int number = ~v;
        if (number == 103 || number == 104 || number == 106) {
            WriteBackOverlapping(c, 8, 4);  // the first argument, read from the frame
        }
        if (number == 103 || number == 104) {  // sine, cosine of the first argument
            Emit(c, "D9 45 08");               // fld dword [rbp+8]
            Emit(c, number == 103 ? "D9 FE" : "D9 FF");
            MoveOpStack(c, 4);
            Emit(c, "D9 1F");  // fstp dword [rdi]
            return n + 1;
        }
        if (number == 106) {          // square root
            Emit(c, "F3 0F 51 45 08");  // sqrtss xmm0, [rbp+8]
            PushXmm0(c);
            return n + 1;
        }
        const int pairs = SyscallScalarPairs(c, i);  // before the write-back, which it counts
        c.syscallUsed |= 1u << pairs;
        WriteBackDirty(c);
        LoadEaxConstant(c, number);
        Emit(c, "E8");
        EmitRel32(c, pairs < X64_SYSCALL_PAIRS ? c.syscallEntries[pairs] : c.routines[ROUTINE_SYSCALL]);
        ReloadLive(c, n + 1);  // leaves eax alone
        PushCallResult(c);
        return n + 1;
    }
    if (op == OP_JUMP) {
        WriteBackForJump(c, v);
        EmitJumpToInstruction(c, "E9", v);
        return n + 1;
    }
    if (IsIntegerBranch(op)) {
        PopEax(c);
        if (v == 0 && (op == OP_EQ || op == OP_NE)) {
            Emit(c, "85 C0");  // test eax, eax
        } else if (FitsInt8(v)) {
            Emit(c, "83 F8");
            Emit1(c, v);
        } else {
            Emit(c, "3D");
            Emit4(c, v);
        }
        WriteBackForJump(c, next.value);
        EmitBranch(c, op, next.value);
        return n + 1;
    }
    if (IsFloatBranch(op)) {
        PopXmm0(c);
        LoadEaxConstant(c, v);
        Emit(c, "66 0F 6E C8");  // movd xmm1, eax
        Emit(c, SwapsOperands(op) ? "0F 2F C8" : "0F 2F C1");  // comiss xmm1, xmm0 / xmm0, xmm1
        WriteBackForJump(c, next.value);
        EmitBranch(c, op, next.value);
        return n + 1;
    }
    if ((op == OP_LOAD1 || op == OP_LOAD2 || op == OP_LOAD4) && (uint32_t)v >= (uint32_t)(c.stackFloor - 3)) {
        WriteBackDirty(c);  // a constant address in the program stack
    }
    if (op == OP_LOAD4 && TakesFloatTop(c, n + 1)) {
        Emit(c, "F3 0F 10");  // movss xmm0, [rbx + v]
        EmitDataOperand(c, 0, v);
        PushXmm0(c);
        return n + 1;
    }
    if (op == OP_LOAD1 || op == OP_LOAD2 || op == OP_LOAD4) {
        // the checker keeps constant addresses inside the data
        int after = n + 1;
        Emit(c, LoadOpcode(c, op, &after));
        EmitDataOperand(c, 0, v);
        PushEax(c);
        return after;
    }
    if (op == OP_STORE1 || op == OP_STORE2 || op == OP_STORE4) {
        PopEax(c);  // the address
        CheckAddressEax(c);
        int stub = BeginDataStore(c, 0, 0);
        int start = c.pc;
        Emit(c, op == OP_STORE1 ? "C6 04 03" : op == OP_STORE2 ? "66 C7 04 03" : "C7 04 03");
        if (op == OP_STORE1) {
            Emit1(c, v);
        } else if (op == OP_STORE2) {
            Emit2(c, v);
        } else {
            Emit4(c, v);
        }
        EndDataStore(c, stub, start);
        return n + 1;
    }
    // eax op= immediate: the /digit of the 0x81 / 0x83 group
    int group = -1;
    switch (op) {
    case OP_ADD:  group = 0; break;
    case OP_BOR:  group = 1; break;
    case OP_BAND: group = 4; break;
    case OP_SUB:  group = 5; break;
    case OP_BXOR: group = 6; break;
    default: break;
    }
    if (IsIdentity(op, v)) {
        int late = TopEaxLate(c);
        MoveOpStack(c, late);
        StoreEaxTop(c);
        return n + 1;
    }
    if (group >= 0) {
        int late = TopEaxLate(c);
        if (FitsInt8(v)) {
            Emit(c, "83");
            Emit1(c, 0xC0 | (group << 3));
            Emit1(c, v);
        } else {
            Emit(c, "81");
            Emit1(c, 0xC0 | (group << 3));
            Emit4(c, v);
        }
        MoveOpStack(c, late);
        StoreEaxTop(c);
        return n + 1;
    }
    if (op == OP_MULI || op == OP_MULU) {
        int late = TopEaxLate(c);
        if (FitsInt8(v)) {
            Emit(c, "6B C0");  // imul eax, eax, imm8
            Emit1(c, v);
        } else {
            Emit(c, "69 C0");
            Emit4(c, v);
        }
        MoveOpStack(c, late);
        StoreEaxTop(c);
        return n + 1;
    }
    if ((op == OP_LSH || op == OP_RSHI || op == OP_RSHU) && v >= 0 && v <= 31) {
        int late = TopEaxLate(c);
        Emit(c, op == OP_LSH ? "C1 E0" : op == OP_RSHI ? "C1 F8" : "C1 E8");
        Emit1(c, v);
        MoveOpStack(c, late);
        StoreEaxTop(c);
        return n + 1;
    }
    if (op == OP_ADDF || op == OP_SUBF || op == OP_MULF || op == OP_DIVF) {
        int late = TopXmm0Late(c);
        LoadEaxConstant(c, v);
        Emit(c, "66 0F 6E C8");  // movd xmm1, eax
        Emit(c, op == OP_ADDF ? "F3 0F 58 C1" : op == OP_SUBF ? "F3 0F 5C C1"
                : op == OP_MULF ? "F3 0F 59 C1" : "F3 0F 5E C1");
        MoveOpStack(c, late);
        StoreXmm0Top(c);
        return n + 1;
    }
    return -1;
}

// local x op= c on the frame word, in place.
void EmitLocalUpdate(X64Compiler &c, int group, int32_t offset, int32_t v) {
    Emit(c, FitsInt8(v) ? "83" : "81");
    EmitFrameOperand(c, group, offset);
    if (FitsInt8(v)) {
        Emit1(c, v);
    } else {
        Emit4(c, v);
    }
}

// The tests that guard the host are emitted whatever vm_rtChecks says: the
// frame never starts below the region (bit 1 raises that floor to
// stackBottom), the host stack and the operand stack stay in their budgets.
void EmitEnter(X64Compiler &c, int i) {
    const VmInstruction &r = c.records[i];
    Emit(c, "81 EE");  // sub esi, frame (always imm32: the procedure mark)
    Emit4(c, r.value);
    // Direct calls bring the arguments the body keeps in registers; every
    // other way in loads them here, from the caller's frame (rbp has not moved).
    const PromotedLocal *locals;
    if (unsigned arguments = RegisterArguments(c, i, &locals)) {
        for (int k = 0; arguments >> k; k++) {
            if (arguments & (1u << k)) {
                LoadPromoted(c, locals[k], locals[k].offset - r.value);
            }
        }
        int32_t &direct = c.directEntries[c.procedureAt[i]];
        Emit(c, "E9");
        EmitRel32(c, direct + 6);
        AlignCode(c, 16);
        direct = c.pc;
        Emit(c, "81 EE");
        Emit4(c, r.value);
    }
    Emit(c, "81 FE");  // cmp esi, lowest programStack
    Emit4(c, c.stackFloor);
    EmitJumpToRoutine(c, "0F 8C", ROUTINE_ERROR_PSTACK);
    // A level costs the host 8 bytes. With bit 1 the program stack spans at
    // most 0x18000 bytes, so levels whose frames take 16 or more can pass the
    // host's budget by at most 48 KB a module: those skip the host's test.
    if (!(c.rtChecks & VM_RTCHECK_PSTACK) || r.value < X64_HOST_TESTED_FRAME) {
        Emit(c, "48 B8");  // mov rax, &vm_hostStackLimit; cmp rsp, [rax]
        EmitAddress(c, &vm_hostStackLimit);
        Emit(c, "48 3B 20");
        EmitJumpToRoutine(c, "0F 82", ROUTINE_ERROR_PSTACK);
    }
    if (!c.flatCalls) {
        Emit(c, "48 8D 87");  // lea rax, [rdi + deepest]
        Emit4(c, r.opStack);
        Emit(c, "49 3B 84 24");  // cmp rax, [r12 + opStackTop]
        Emit4(c, SlotOffset(offsetof(VirtualMachine, opStackTop)));
        EmitJumpToRoutine(c, "0F 87", ROUTINE_ERROR_OPSTACK);
    }
    Emit(c, "48 8D 2C 33");  // lea rbp, [rbx+rsi]
    c.jumpLow = i + 1;
    c.jumpHigh = r.procEnd;
    c.frameSize = r.value;
}

// Only inside the current procedure (or, outside procedures, the current run),
// whatever vm_rtChecks says: another body would run with this frame. The
// table then sends unmarked records to the bad-location routine.
void EmitComputedJump(X64Compiler &c) {
    PopEax(c);
    Emit(c, "8D 90");  // lea edx, [rax - low]
    Emit4(c, -c.jumpLow);
    Emit(c, "81 FA");  // cmp edx, high - low
    Emit4(c, c.jumpHigh - c.jumpLow);
    EmitJumpToRoutine(c, "0F 87", ROUTINE_ERROR_BAD_LOCATION);
    EmitTableAddress(c);
    Emit(c, "FF 24 C2");  // jmp [rdx + rax*8]
}

// ---------------------------------------------------------------------------
// [SECTION] operand stack in registers
// Within a basic block the top slots of the operand stack live in registers
// (or are known constants) and reach memory only when the block ends, before
// a call, a system call, a return or a computed jump, before any instruction
// the cached forms do not cover, or when registers run out. rdi then points
// at the topmost slot in memory: the cached slots lie above it, the lowest at
// rdi + 4. Data addresses are tested or masked as in the memory forms, and
// frame words are addressed from rbp alike.
// ---------------------------------------------------------------------------

// eax ecx edx r10d r11d: volatile in both host conventions and free of the
// compiled code's fixed roles; xmm0-xmm5 likewise (xmm6 up are kept by Windows).
constexpr uint8_t kGprPool[] = {0, 1, 2, 10, 11};
constexpr int     kXmmPool = 6;

void DetachRegister(X64Compiler &c, ValueKind kind, int reg);

// The register changes: the facts about its old value end.
void Overwrites(X64Compiler &c, ValueKind kind, int reg) {
    DetachRegister(c, kind, reg);
    if (kind == VALUE_GPR) {
        c.checked[reg & 15] = false;
    }
}

// A template of one or two opcode bytes as written ("0F 2F": 0x0F2F), -1 for any other.
int OpcodeNumber(const char *opcode) {
    auto digit = [](char ch) { return (ch >= '0' && ch <= '9') ? ch - '0' : (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10 : -1; };
    int code = 0;
    for (int i = 0;; i += 3) {
        int high = digit(opcode[i]), low = high < 0 ? -1 : digit(opcode[i + 1]);
        if (low < 0 || i > 3) {
            return -1;
        }
        code = code << 8 | high << 4 | low;
        if (opcode[i + 2] == 0) {
            return code;
        }
        if (opcode[i + 2] != ' ') {
            return -1;
        }
    }
}

bool OneOf(int code, std::initializer_list<int> codes) {
    for (int n : codes) {
        if (code == n) {
            return true;
        }
    }
    return false;
}

// What an opcode writes, found once per template (the table is keyed by the
// template's address and holds its answers); kept out of the lookup's way.
[[gnu::noinline]] void ClassifyNewOpcode(const char *opcode, OpcodeWrites &w) {
    const int code = OpcodeNumber(opcode);
    w.opcode = opcode;
    w.readOnlyRegister = OneOf(code, {0x39, 0x85, 0x0F2F});  // cmp, test, comiss
    w.readOnlyMemory = OneOf(code, {0x88, 0x89, 0xC6, 0xC7, 0x0F11, 0x81});  // to memory
    w.writesRm = OneOf(code, {0x89, 0x01, 0x29, 0x21, 0x09, 0x31, 0x0F7E});
    w.writesGpr = OneOf(code, {0x8B, 0x8D, 0x0FB6, 0x0FB7, 0x0FBE, 0x0FBF, 0x0FAF, 0x0F2C, 0x69, 0x6B});
    w.writesXmm = OneOf(code, {0x0F10, 0x0F28, 0x0F57, 0x0F58, 0x0F59, 0x0F5C, 0x0F5E, 0x0F6E, 0x0F2A});
}

const OpcodeWrites &ClassifyOpcode(const char *opcode) {
    OpcodeWrites &w = x64OpcodeWrites[((uint64_t)(uintptr_t)opcode * 0x9E3779B97F4A7C15ull) >> 56];
    if (w.opcode != opcode) {
        ClassifyNewOpcode(opcode, w);
    }
    return w;
}

// Ends the facts of the register an instruction writes: reg is its ModRM reg
// field, rm its register operand or -1 for a memory operand. An opcode not
// named here counts as writing every register it names, of either kind.
void WritesOperands(X64Compiler &c, const char *opcode, int reg, int rm) {
    const OpcodeWrites &w = ClassifyOpcode(opcode);
    if (rm >= 0 ? w.readOnlyRegister : w.readOnlyMemory) {
        return;
    }
    if (rm >= 0 && w.writesRm) {
        Overwrites(c, VALUE_GPR, rm);
    } else if (w.writesGpr) {
        Overwrites(c, VALUE_GPR, reg);
    } else if (w.writesXmm) {
        Overwrites(c, VALUE_XMM, reg);
    } else {
        for (int r : {reg, rm}) {
            if (r >= 0) {
                Overwrites(c, VALUE_GPR, r);
                Overwrites(c, VALUE_XMM, r);
            }
        }
    }
}

void EmitRex(X64Compiler &c, int reg, int index, int base) {
    int rex = ((reg & 8) ? 4 : 0) | ((index & 8) ? 2 : 0) | ((base & 8) ? 1 : 0);
    if (rex) {
        Emit1(c, 0x40 | rex);
    }
}

// prefix, REX, opcode, then the ModRM of a register operand.
void EmitRegReg(X64Compiler &c, const char *prefix, const char *opcode, int reg, int rm) {
    WritesOperands(c, opcode, reg, rm);
    if (prefix) Emit(c, prefix);
    EmitRex(c, reg, 0, rm);
    Emit(c, opcode);
    Emit1(c, 0xC0 | ((reg & 7) << 3) | (rm & 7));
}

// ... with the memory operand [base + disp], base rbp, rsi or rdi.
void EmitRegBase(X64Compiler &c, const char *prefix, const char *opcode, int reg, int base, int32_t disp) {
    WritesOperands(c, opcode, reg, -1);
    if (prefix) Emit(c, prefix);
    EmitRex(c, reg, 0, 0);
    Emit(c, opcode);
    if (FitsInt8(disp)) {
        Emit1(c, 0x40 | ((reg & 7) << 3) | base);
        Emit1(c, disp);
    } else {
        Emit1(c, 0x80 | ((reg & 7) << 3) | base);
        Emit4(c, disp);
    }
}

void EmitRegFrame(X64Compiler &c, const char *prefix, const char *opcode, int reg, int32_t disp) {
    EmitRegBase(c, prefix, opcode, reg, 5, disp);
}

// ... with [rdi + disp].
void EmitRegStack(X64Compiler &c, const char *prefix, const char *opcode, int reg, int32_t disp) {
    EmitRegBase(c, prefix, opcode, reg, 7, disp);
}

// ... with [rbx + index].
void EmitRegData(X64Compiler &c, const char *prefix, const char *opcode, int reg, int index) {
    WritesOperands(c, opcode, reg, -1);
    if (prefix) Emit(c, prefix);
    EmitRex(c, reg, index, 3);
    Emit(c, opcode);
    const int32_t disp = c.dataDisplacement;  // [rbx + index + disp], for this access only
    c.dataDisplacement = 0;
    Emit1(c, (disp == 0 ? 0x04 : FitsInt8(disp) ? 0x44 : 0x84) | ((reg & 7) << 3));
    Emit1(c, ((index & 7) << 3) | 3);
    if (disp != 0 && FitsInt8(disp)) {
        Emit1(c, disp);
    } else if (disp != 0) {
        Emit4(c, disp);
    }
}

// A scalar single-precision operation (F3 0F op) in its VEX form:
// dst = src1 op src2, and src1 keeps its value.
void EmitVexScalar(X64Compiler &c, const char *opcode, int dst, int src1, int src2) {
    WritesOperands(c, opcode, dst, src2);
    const int notR = (dst & 8) ? 0 : 0x80, vvvv = (~src1 & 15) << 3;
    if (src2 & 8) {
        Emit1(c, 0xC4);
        Emit1(c, notR | 0x40 | 0x01);  // X and B (inverted), map 0F
        Emit1(c, vvvv | 0x02);         // W0, L0, pp F3
    } else {
        Emit1(c, 0xC5);
        Emit1(c, notR | vvvv | 0x02);
    }
    Emit1(c, OpcodeNumber(opcode) & 0xFF);
    Emit1(c, 0xC0 | ((dst & 7) << 3) | (src2 & 7));
}

// A one-register form whose ModRM reg field is an opcode digit (the 0x81 /
// 0x83 group, shifts, neg and not): writes the register but with cmp (/7).
void EmitGroupReg(X64Compiler &c, int opcode, int digit, int rm) {
    if (!((opcode == 0x81 || opcode == 0x83) && digit == 7)) {
        Overwrites(c, VALUE_GPR, rm);
    }
    EmitRex(c, 0, 0, rm);
    Emit1(c, opcode);
    Emit1(c, 0xC0 | (digit << 3) | (rm & 7));
}

// An immediate form of the 0x81 / 0x83 group on a register.
void EmitGroupImm(X64Compiler &c, int digit, int rm, int32_t v) {
    EmitGroupReg(c, FitsInt8(v) ? 0x83 : 0x81, digit, rm);
    if (FitsInt8(v)) {
        Emit1(c, v);
    } else {
        Emit4(c, v);
    }
}

void EmitMovImm(X64Compiler &c, int reg, int32_t v) {  // leaves the flags alone
    Overwrites(c, VALUE_GPR, reg);
    EmitRex(c, 0, 0, reg);
    Emit1(c, 0xB8 + (reg & 7));
    Emit4(c, v);
}

// lea dst, [base + disp] in 32 bits: the sum wraps as the add's would, and
// base keeps its value.
void EmitLea(X64Compiler &c, int dst, int base, int32_t disp) {
    Overwrites(c, VALUE_GPR, dst);
    EmitRex(c, dst, 0, base);
    Emit1(c, 0x8D);
    Emit1(c, (FitsInt8(disp) ? 0x40 : 0x80) | ((dst & 7) << 3) | (base & 7));
    if ((base & 7) == 4) {
        Emit1(c, 0x24);  // SIB: no index
    }
    if (FitsInt8(disp)) {
        Emit1(c, disp);
    } else {
        Emit4(c, disp);
    }
}

// lea dst, [base + index] in 32 bits.
void EmitLeaIndex(X64Compiler &c, int dst, int base, int index) {
    if ((index & 15) == 4) {  // rsp is no index
        int t = base;
        base = index;
        index = t;
    }
    Overwrites(c, VALUE_GPR, dst);
    EmitRex(c, dst, index, base);
    Emit1(c, 0x8D);
    const bool disp8 = (base & 7) == 5;  // rbp and r13 have no form without a displacement
    Emit1(c, (disp8 ? 0x44 : 0x04) | ((dst & 7) << 3));
    Emit1(c, ((index & 7) << 3) | (base & 7));
    if (disp8) {
        Emit1(c, 0);
    }
}

// A scalar float instruction (F3 0F xx) on xmm x and a constant of the pool.
void EmitPoolOperand(X64Compiler &c, const char *opcode, int x, int32_t bits) {
    if (c.poolCount >= c.poolCapacity) {
        if (!c.dropText) {
            c.dropText = "too many constants";
        }
        return;
    }
    int k = c.poolCount++;
    c.pool[k] = bits;
    WritesOperands(c, opcode, x, -1);
    Emit1(c, 0xF3);
    EmitRex(c, x, 0, 0);
    Emit(c, opcode);
    Emit1(c, 0x05 | ((x & 7) << 3));  // [rip + disp]
    EmitRel32(c, c.poolStart + 4 * k);
}

// A float constant's bits into xmm x.
void EmitXmmConstant(X64Compiler &c, int x, int32_t bits) {
    if (bits == 0) {
        EmitRegReg(c, nullptr, "0F 57", x, x);  // xorps
    } else {
        EmitPoolOperand(c, "0F 10", x, bits);  // movss
    }
}

// ---------------------------------------------------------------------------
// [SECTION] locals in registers (see PromotedLocal)
// ---------------------------------------------------------------------------

// FindPromoted past the local map.
const PromotedLocal *FindFarPromoted(const X64Compiler &c, int32_t offset) {
    if (c.localMap && !((c.localWords >> ((offset >> 2) & 63)) & 1)) {
        return nullptr;
    }
    for (int k = 0; k < c.promotedCount; k++) {
        if (c.promoted[k].offset == offset) {
            return &c.promoted[k];
        }
    }
    return nullptr;
}

// Asked at nearly every frame access: the map's answer needs no call.
[[gnu::always_inline]] inline const PromotedLocal *FindPromoted(const X64Compiler &c, int32_t offset) {
    if (!c.promotedCount) {
        return nullptr;
    }
    if (c.localMap && (uint32_t)offset < 4 * X64_LOCAL_MAP) {
        const int j = (offset & 3) ? 0 : c.localMap[offset / 4];
        return j && j <= c.promotedCount ? c.promoted + j - 1 : nullptr;
    }
    return FindFarPromoted(c, offset);
}

// mov r, [rbp + offset] or movss xmm, [rbp + offset], byte by byte: the reloads are many.
void LoadPromoted(X64Compiler &c, const PromotedLocal &p, int32_t offset) {
    KeepSlotsFrom(c, p.kind, p.reg, 0);
    Overwrites(c, p.kind, p.reg);
    if (p.kind == VALUE_XMM) {
        Emit1(c, 0xF3);
    }
    if (p.reg & 8) {
        Emit1(c, 0x44);
    }
    if (p.kind == VALUE_XMM) {
        Emit1(c, 0x0F);
        Emit1(c, 0x10);
    } else {
        Emit1(c, 0x8B);
    }
    EmitFrameOperand(c, p.reg & 7, offset);
}

void ReloadOne(X64Compiler &c, const PromotedLocal &p) { LoadPromoted(c, p, p.offset); }

// Every local but those of the mask (bit k: c.promoted[k]).
void ReloadPromotedExcept(X64Compiler &c, unsigned loaded) {
    for (int k = 0; k < c.promotedCount; k++) {
        if (!(loaded & (1u << k))) {
            ReloadOne(c, c.promoted[k]);
        }
    }
}

void ReloadPromoted(X64Compiler &c) { ReloadPromotedExcept(c, 0); }

// Whether every way on from instruction at assigns the whole word of local
// p (bit: its mask bit) before anything may read its register: a call then
// need not load it again. The liveness counts the address of such a store as
// a read. No way may find the local dirty (a write-back would store the
// register); calls, copies, computed jumps and long ways count as reads.
bool AssignedBeforeRead(const X64Compiler &c, int at, const PromotedLocal &p, unsigned bit) {
    constexpr int kSteps = 48, kWays = 4, kJoins = 8;
    int ways[kWays], joins[kJoins], wayCount = 0, joinCount = 0, steps = 0;
    ways[wayCount++] = at;
    auto overlaps = [&](int32_t offset) { return offset > p.offset - 4 && offset < p.offset + 4; };
    while (wayCount > 0) {
        int store = -1;  // the STORE4 whose address is the word's OP_LOCAL, once seen
        for (int k = ways[--wayCount];; k++) {
            if (k >= c.count || ++steps > kSteps || (c.dirtyWords[k] & bit)) {
                return false;
            }
            const VmInstruction &q = c.records[k];
            if (q.flags & VM_FLAG_JUMP_TARGET) {
                int j = 0;
                while (j < joinCount && joins[j] != k) {
                    j++;
                }
                if (store >= 0 || (j == joinCount && joinCount == kJoins)) {
                    return false;
                }
                if (j < joinCount) {
                    break;  // a way already followed from here
                }
                joins[joinCount++] = k;
            }
            if (k == store) {
                break;  // assigned
            }
            const bool folded = k > 0 && c.records[k - 1].op == OP_CONST && !(q.flags & VM_FLAG_JUMP_TARGET);
            if (q.op == OP_LOCAL && q.value == p.offset && store < 0 && k + 1 < c.count &&
                (c.records[k + 1].op < OP_LOAD1 || c.records[k + 1].op > OP_LOAD4)) {
                int user = SlotConsumer(c.records, c.count, k + 1, q.opStack);
                if (user > k && c.records[user].op == OP_STORE4 && c.records[user].opStack - 8 == q.opStack) {
                    store = user;
                    continue;
                }
            }
            if (q.op == OP_ARG && q.value == p.offset && store < 0) {
                break;  // assigned
            }
            if (((q.op == OP_LOCAL || q.op == OP_ARG || q.op >= OP_MAX) && overlaps(q.value)) ||
                q.op == OP_CALL || q.op == OP_BLOCK_COPY || q.op == OP_INLINE_STRNCPY || q.op == OP_ENTER ||
                (q.op == OP_JUMP && !folded)) {
                return false;
            }
            if (q.op == OP_LEAVE || q.op == OP_JUMP || (q.op < OP_MAX && vm_opInfo[q.op].branch)) {
                if (store >= 0) {
                    return false;
                }
                if (q.op == OP_LEAVE) {
                    break;  // not dirty: nothing stores the register
                }
                if (q.op == OP_JUMP) {
                    k = q.value - 1;
                    continue;
                }
                if (wayCount == kWays) {
                    return false;
                }
                ways[wayCount++] = q.value;
            }
        }
    }
    return true;
}

// After a call or a copy, before instruction at: only the locals read again
// before they are written need their registers back.
void ReloadLive(X64Compiler &c, int at) {
    if (c.promotedCount == 0) {
        return;
    }
    unsigned live = c.liveWords && at < c.count ? c.liveWords[at] : ~0u;
    for (int k = 0; c.dirtyWords && at < c.count && k < c.promotedCount; k++) {
        if ((live & (1u << k)) && AssignedBeforeRead(c, at, c.promoted[k], 1u << k)) {
            live &= ~(1u << k);
        }
    }
    ReloadPromotedExcept(c, ~live);
}

const FrameCopy *FindFrameWord(const X64Compiler &c, int32_t offset);
void CopyToPromoted(X64Compiler &c, const PromotedLocal &p, ValueKind kind, int reg);

// The promoted locals of the procedure at enter that hold arguments the
// procedure reads before it writes them (bit k: locals[k]).
unsigned RegisterArguments(const X64Compiler &c, int enter, const PromotedLocal **locals) {
    if (!c.procedures) {
        return 0;
    }
    const ProcedureLocals &procedure = c.procedures[c.procedureAt[enter]];
    *locals = c.promotedAll + procedure.first;
    if (procedure.count == 0) {
        return 0;
    }
    const int32_t frame = c.records[enter].value;
    const unsigned live = c.liveWords[enter + 1];
    unsigned arguments = 0;
    for (int k = 0; k < procedure.count; k++) {
        if ((live & (1u << k)) && (*locals)[k].offset >= frame + 8) {
            arguments |= 1u << k;
        }
    }
    return arguments;
}

// Before a direct call of the procedure at target: its register arguments
// from the registers that hold the words the OP_ARGs wrote, else from the
// words (still written: module code may read them by address). A source that
// is another argument's register is read from its word instead.
void PassArguments(X64Compiler &c, int target) {
    const PromotedLocal *locals;
    const unsigned arguments = RegisterArguments(c, target, &locals);
    const int32_t frame = c.records[target].value;
    auto isTarget = [&](ValueKind kind, int reg) {
        for (int k = 0; arguments >> k; k++) {
            if ((arguments & (1u << k)) && locals[k].kind == kind && locals[k].reg == reg) {
                return true;
            }
        }
        return false;
    };
    unsigned fromMemory = 0;
    for (int k = 0; arguments >> k; k++) {
        if (!(arguments & (1u << k))) {
            continue;
        }
        const PromotedLocal &p = locals[k];
        const int32_t word = p.offset - frame;
        const FrameCopy *copy = FindFrameWord(c, word);
        const PromotedLocal *own = copy ? nullptr : FindPromoted(c, word);
        ValueKind kind = copy ? copy->kind : own ? own->kind : VALUE_CONST;
        int reg = copy ? copy->reg : own ? own->reg : -1;
        if (kind == p.kind && reg == p.reg) {
            continue;
        }
        if ((kind != VALUE_GPR && kind != VALUE_XMM) || isTarget(kind, reg)) {
            fromMemory |= 1u << k;
            continue;
        }
        CopyToPromoted(c, p, kind, reg);
    }
    for (int k = 0; fromMemory >> k; k++) {
        if (fromMemory & (1u << k)) {
            LoadPromoted(c, locals[k], locals[k].offset - frame);
        }
    }
}

// reg (of kind) into the promoted register.
void CopyToPromoted(X64Compiler &c, const PromotedLocal &p, ValueKind kind, int reg) {
    KeepSlotsFrom(c, p.kind, p.reg, 0);
    if (p.kind == VALUE_GPR) {
        EmitRegReg(c, kind == VALUE_GPR ? nullptr : "66", kind == VALUE_GPR ? "89" : "0F 7E", reg, p.reg);
    } else if (kind == VALUE_XMM) {
        EmitRegReg(c, nullptr, "0F 28", p.reg, reg);  // movaps
    } else {
        EmitRegReg(c, "66", "0F 6E", p.reg, reg);  // movd
    }
}

// The locals (bit k: c.promoted[k]) that frame bytes [offset, offset + size)
// touch. Locals are whole aligned words, so a narrow access meets two at most.
unsigned OverlappingLocals(const X64Compiler &c, int32_t offset, int size) {
    unsigned mask = 0;
    if (size <= 4) {
        const int64_t first = (int64_t)offset & ~(int64_t)3, last = ((int64_t)offset + size - 1) & ~(int64_t)3;
        for (int64_t word = first; word <= last; word += 4) {
            if (word >= INT32_MIN && word <= INT32_MAX) {
                if (const PromotedLocal *p = FindPromoted(c, (int32_t)word)) {
                    mask |= 1u << (p - c.promoted);
                }
            }
        }
        return mask;
    }
    for (int k = 0; k < c.promotedCount; k++) {
        const PromotedLocal &p = c.promoted[k];
        if ((int64_t)p.offset + 4 > offset && (int64_t)offset + size > p.offset) {
            mask |= 1u << k;
        }
    }
    return mask;
}

// A frame store of size bytes at offset, already made: the promoted words it
// touches take the new value, from the stored register or constant when it
// is the whole word (value), else from memory.
void AfterFrameStore(X64Compiler &c, int32_t offset, int size, const CachedValue *value) {
    for (unsigned m = OverlappingLocals(c, offset, size); m; m &= m - 1) {
        const PromotedLocal &p = c.promoted[__builtin_ctz(m)];
        if (value && p.offset == offset && size == 4 && value->kind != VALUE_LOCAL &&
            !(value->kind == VALUE_CONST && p.kind != VALUE_GPR)) {
            if (value->kind == p.kind && value->reg == p.reg) {
                continue;  // made in the register (ResultTarget)
            }
            if (value->kind == VALUE_CONST) {
                KeepSlotsFrom(c, p.kind, p.reg, 0);
                EmitMovImm(c, p.reg, value->constant);
            } else {
                CopyToPromoted(c, p, value->kind, value->reg);
            }
        } else {
            ReloadOne(c, p);
        }
    }
}

// The locals whose registers may be newer than their words, before the
// instruction being emitted.
unsigned DirtyWords(const X64Compiler &c) {
    return c.dirtyWords && c.promotedCount ? c.dirtyWords[c.current] : 0;
}

// mov [rbp + x], r or movss [rbp + x], xmm for the locals of mask: registers
// and facts stay.
void WriteBackWords(X64Compiler &c, unsigned mask) {
    for (unsigned m = mask & ((1u << c.promotedCount) - 1); m; m &= m - 1) {
        const PromotedLocal &p = c.promoted[__builtin_ctz(m)];
        if (p.kind == VALUE_XMM) {
            EmitRegFrame(c, "F3", "0F 11", p.reg, p.offset);
        } else {
            EmitRegFrame(c, nullptr, "89", p.reg, p.offset);
        }
    }
}

// Before a call, a system call, a copy or a return: the callee, the host or
// the caller may read any frame word.
void WriteBackDirty(X64Compiler &c) { WriteBackWords(c, DirtyWords(c)); }

// Before a branch or jump to target: the locals the target may find stale
// come from memory there.
void WriteBackForJump(X64Compiler &c, int target) {
    if (target >= 0 && target < c.count && c.staleWords) {
        WriteBackWords(c, DirtyWords(c) & c.staleWords[target]);
    }
}

// Before frame bytes [offset, offset + size) are read or partly written in memory.
void WriteBackOverlapping(X64Compiler &c, int32_t offset, int size) {
    if (unsigned dirty = DirtyWords(c)) {
        WriteBackWords(c, OverlappingLocals(c, offset, size) & dirty);
    }
}

// cmp reg, floor - 3 (a 4-byte access there reaches the floor); jae to a new
// stub, which returns here. -1 when there is no room.
int EmitStackGuard(X64Compiler &c, int reg, unsigned mask) {
    if (c.stubCount >= c.stubCapacity) {
        if (!c.dropText) {
            c.dropText = "too many stores";
        }
        return -1;
    }
    EmitGroupImm(c, 7, reg, c.stackFloor - 3);
    int k = c.stubCount++;
    Emit1(c, 0x0F);  // jae stub
    Emit1(c, 0x83);
    EmitRel32(c, c.stubOffsets[k]);
    c.stubReturns[k] = c.pc;
    c.stubMasks[k] = (uint16_t)mask;
    c.stubStores[k] = -1;
    c.stubStoreLengths[k] = 0;
    return k;
}

// A data load through address reg (tested or masked) that lands in the
// program stack may read a word whose newest value is in a register: it is
// made after a stub that writes those back.
void GuardDataLoad(X64Compiler &c, int reg) {
    if (unsigned mask = DirtyWords(c)) {
        EmitStackGuard(c, reg, mask);
    }
}

// A data store through address reg (tested or masked) that lands in the
// program stack may write a word of this procedure: such a store is made in
// a stub that writes the locals back first and loads them all again after
// it. The slots from depth first down that read a local's register keep
// their value. The store's bytes follow, then EndDataStore.
int BeginDataStore(X64Compiler &c, int reg, int first) {
    if (c.promotedCount == 0) {
        return -1;
    }
    KeepSlotsFrom(c, VALUE_GPR, -1, first);
    for (int k = 0; k < c.promotedCount; k++) {
        Overwrites(c, c.promoted[k].kind, c.promoted[k].reg);
    }
    return EmitStackGuard(c, reg, DirtyWords(c));
}

void EndDataStore(X64Compiler &c, int stub, int start) {
    if (stub < 0) {
        return;
    }
    c.stubStores[stub] = start;
    c.stubStoreLengths[stub] = c.pc - start;
    c.stubReturns[stub] = c.pc;
}

constexpr int X64_SHARED_WRITE_BACKS = 16;  // write-back routines a procedure's stubs share

// The routines the stubs of the procedure just closed call (the reload and a
// write-back of each set of locals), then the stubs. They are cold: the
// routines keep them short.
void EmitReloadStubs(X64Compiler &c) {
    if (c.stubFirst == c.stubCount) {
        return;
    }
    int reload = c.pc;
    ReloadPromoted(c);
    Emit1(c, 0xC3);
    uint16_t masks[X64_SHARED_WRITE_BACKS];
    int routines[X64_SHARED_WRITE_BACKS], shared = 0;
    for (int k = c.stubFirst; k < c.stubCount; k++) {
        int m = 0;
        while (m < shared && masks[m] != c.stubMasks[k]) {
            m++;
        }
        if (m == shared && shared < X64_SHARED_WRITE_BACKS && c.stubMasks[k]) {
            masks[shared] = c.stubMasks[k];
            routines[shared++] = c.pc;
            WriteBackWords(c, c.stubMasks[k]);
            Emit1(c, 0xC3);
        }
    }
    for (int k = c.stubFirst; k < c.stubCount; k++) {
        c.stubOffsets[k] = c.pc;
        int m = 0;
        while (m < shared && masks[m] != c.stubMasks[k]) {
            m++;
        }
        if (m < shared) {
            Emit1(c, 0xE8);
            EmitRel32(c, routines[m]);
        } else {
            WriteBackWords(c, c.stubMasks[k]);
        }
        if (c.stubStores[k] >= 0) {
            // the store's own bytes: [rbx + register] and immediates, position-free
            if (c.out) {
                memcpy(c.out + c.pc, c.out + c.stubStores[k], (size_t)c.stubStoreLengths[k]);
            }
            c.pc += c.stubStoreLengths[k];
            Emit1(c, 0xE8);
            EmitRel32(c, reload);
        }
        Emit1(c, 0xE9);
        EmitRel32(c, c.stubReturns[k]);
    }
    c.stubFirst = c.stubCount;
}

// The cached slot at depth d from the top (0 is the top). A spill frees the
// lowest slot only, which lies below any operand an instruction works on.
CachedValue &Slot(X64Compiler &c, int d) { return c.cached[c.cachedCount - 1 - d]; }

bool GprInUse(const X64Compiler &c, int reg) {
    for (int k = 0; k < c.cachedCount; k++) {
        if (c.cached[k].kind == VALUE_GPR && c.cached[k].reg == reg) {
            return true;
        }
    }
    return false;
}

bool XmmInUse(const X64Compiler &c, int reg) {
    for (int k = 0; k < c.cachedCount; k++) {
        if (c.cached[k].kind == VALUE_XMM && c.cached[k].reg == reg) {
            return true;
        }
    }
    return false;
}

bool HeldByFrame(const X64Compiler &c, ValueKind kind, int reg) {
    for (int k = 0; k < c.frameCopyCount; k++) {
        if (c.frameCopies[k].kind == kind && c.frameCopies[k].reg == reg) {
            return true;
        }
    }
    return false;
}

void ForgetFrame(X64Compiler &c) { c.frameCopyCount = 0; }

// Drops the frame copies that use the register (its value is about to change).
void DetachRegister(X64Compiler &c, ValueKind kind, int reg) {
    int n = 0;
    for (int k = 0; k < c.frameCopyCount; k++) {
        if (c.frameCopies[k].kind != kind || c.frameCopies[k].reg != reg) {
            c.frameCopies[n++] = c.frameCopies[k];
        }
    }
    c.frameCopyCount = n;
}

// Drops the copies of frame words a 4-byte write at offset overlaps.
void ForgetFrameWord(X64Compiler &c, int32_t offset) {
    int n = 0;
    for (int k = 0; k < c.frameCopyCount; k++) {
        int64_t d = (int64_t)c.frameCopies[k].offset - offset;
        if (d <= -4 || d >= 4) {
            c.frameCopies[n++] = c.frameCopies[k];
        }
    }
    c.frameCopyCount = n;
}

void RememberFrameWord(X64Compiler &c, int32_t offset, ValueKind kind, int reg) {
    ForgetFrameWord(c, offset);
    if (c.frameCopyCount == X64_FRAME_COPIES) {
        for (int k = 1; k < c.frameCopyCount; k++) {
            c.frameCopies[k - 1] = c.frameCopies[k];
        }
        c.frameCopyCount--;
    }
    c.frameCopies[c.frameCopyCount++] = FrameCopy{offset, kind, (uint8_t)reg};
}

const FrameCopy *FindFrameWord(const X64Compiler &c, int32_t offset) {
    for (int k = 0; k < c.frameCopyCount; k++) {
        if (c.frameCopies[k].offset == offset) {
            return &c.frameCopies[k];
        }
    }
    return nullptr;
}

// Stores cached slot k (at rdi + 4 (k + 1)) to memory; no flags change.
void StoreCached(X64Compiler &c, int k) {
    const CachedValue &v = c.cached[k];
    int32_t disp = 4 * (k + 1);
    if (v.kind == VALUE_GPR) {
        EmitRegStack(c, nullptr, "89", v.reg, disp);
    } else if (v.kind == VALUE_XMM) {
        EmitRegStack(c, "F3", "0F 11", v.reg, disp);
    } else if (v.kind == VALUE_LOCAL) {
        // no register is free here; a branch computes these before its compare
        EmitRegStack(c, nullptr, "89", 6, disp);   // mov [rdi + disp], esi
        EmitRegStack(c, nullptr, "81", 0, disp);   // add dword [rdi + disp], x
        Emit4(c, v.constant);
    } else {
        EmitRegStack(c, nullptr, "C7", 0, disp);
        Emit4(c, v.constant);
    }
}

// Every cached slot to memory; rdi is the top again.
void FlushCached(X64Compiler &c) {
    if (c.cachedCount == 0) {
        return;
    }
    for (int k = 0; k < c.cachedCount; k++) {
        StoreCached(c, k);
    }
    int n = c.cachedCount;
    c.cachedCount = 0;
    ForgetSequences(c);
    MoveOpStack(c, 4 * n);
}

// The lowest cached slot to memory, to free its register.
void SpillLowest(X64Compiler &c) {
    StoreCached(c, 0);
    for (int k = 1; k < c.cachedCount; k++) {
        c.cached[k - 1] = c.cached[k];
    }
    c.cachedCount--;
    ForgetSequences(c);
    MoveOpStack(c, 4);
}

// A register no slot holds: one no frame copy holds either, else one whose
// copies are dropped, else the lowest slot goes to memory.
int AllocGprFor(X64Compiler &c) {
    for (;;) {
        for (uint8_t r : kGprPool) {
            if (!GprInUse(c, r) && !HeldByFrame(c, VALUE_GPR, r)) {
                return r;
            }
        }
        for (uint8_t r : kGprPool) {
            if (!GprInUse(c, r)) {
                DetachRegister(c, VALUE_GPR, r);
                return r;
            }
        }
        SpillLowest(c);
    }
}

// A register for a new value (which has not been tested).
int AllocGpr(X64Compiler &c) {
    int r = AllocGprFor(c);
    c.checked[r] = false;
    return r;
}

int AllocXmm(X64Compiler &c) {
    for (;;) {
        for (int r = 0; r < kXmmPool; r++) {
            if (!XmmInUse(c, r) && !HeldByFrame(c, VALUE_XMM, r)) {
                return r;
            }
        }
        for (int r = 0; r < kXmmPool; r++) {
            if (!XmmInUse(c, r)) {
                DetachRegister(c, VALUE_XMM, r);
                return r;
            }
        }
        SpillLowest(c);
    }
}

bool IsPromotedRegister(ValueKind kind, int reg) {
    return kind == VALUE_GPR ? reg == 8 || reg == 9 || reg >= 13 : kind == VALUE_XMM && reg >= kPromotedXmmFirst;
}

// Slot d, which reads a local's register, takes a scratch register of its own
// (unless making room sends it to memory).
void CopyOutOfPromoted(X64Compiler &c, int d) {
    const bool gpr = Slot(c, d).kind == VALUE_GPR;
    int r = gpr ? AllocGpr(c) : AllocXmm(c);
    if (d >= c.cachedCount) {
        return;
    }
    CachedValue v = Slot(c, d);
    if (gpr) {
        EmitRegReg(c, nullptr, "89", v.reg, r);  // mov r, local
    } else {
        EmitRegReg(c, nullptr, "0F 28", r, v.reg);  // movaps r, local
    }
    Slot(c, d) = CachedValue{v.kind, (uint8_t)r, 0, v.bound};
}

// Before a local's register (or, with reg -1, every local's) changes: the
// slots from depth first down that read it keep the value they had.
void KeepSlotsFrom(X64Compiler &c, ValueKind kind, int reg, int first) {
    for (int d = first; d < c.cachedCount; d++) {
        const CachedValue &v = Slot(c, d);
        if (reg < 0 ? IsPromotedRegister(v.kind, v.reg) : v.kind == kind && v.reg == reg) {
            CopyOutOfPromoted(c, d);
        }
    }
}

// The register of slot d, about to be changed in place: no frame copy keeps it.
int Changing(X64Compiler &c, int d) {
    if (IsPromotedRegister(Slot(c, d).kind, Slot(c, d).reg)) {
        CopyOutOfPromoted(c, d);  // a local's register changes only with the local
    }
    Overwrites(c, Slot(c, d).kind, Slot(c, d).reg);
    Slot(c, d).bound = UINT32_MAX;
    return Slot(c, d).reg;
}

void PushCached(X64Compiler &c, CachedValue v) {
    if (c.cachedCount == X64_CACHED_SLOTS) {
        SpillLowest(c);
    }
    c.cached[c.cachedCount++] = v;
}

CachedValue PopCached(X64Compiler &c) { return c.cached[--c.cachedCount]; }

// The missing slots of NeedCached come from memory, below the cached.
void LoadMissing(X64Compiler &c, int missing) {
    for (int k = c.cachedCount - 1; k >= 0; k--) {
        c.cached[k + missing] = c.cached[k];
    }
    c.cachedCount += missing;
    for (int k = 0; k < missing; k++) {
        c.cached[k] = CachedValue{VALUE_CONST, 0, 0};  // placeholders: hold no register
    }
    for (int k = 0; k < missing; k++) {
        int r = AllocGpr(c);  // cannot spill: at most two slots are needed, five registers exist
        EmitRegStack(c, nullptr, "8B", r, -4 * (missing - 1 - k));  // mov r, [rdi - ...]
        c.cached[k] = CachedValue{VALUE_GPR, (uint8_t)r, 0};
    }
    ForgetSequences(c);
    MoveOpStack(c, -4 * missing);
}

// At least n cached slots (mostly there already: no call then).
[[gnu::always_inline]] inline void NeedCached(X64Compiler &c, int n) {
    if (n > c.cachedCount) {
        LoadMissing(c, n - c.cachedCount);
    }
}


int InGpr(X64Compiler &c, int d) {
    if (Slot(c, d).kind == VALUE_GPR) {
        return Slot(c, d).reg;
    }
    int r = AllocGpr(c);
    CachedValue v = Slot(c, d);
    if (v.kind == VALUE_XMM) {
        EmitRegReg(c, "66", "0F 7E", v.reg, r);  // movd r, xmm
    } else if (v.kind == VALUE_LOCAL) {
        EmitRegBase(c, nullptr, "8D", r, 6, v.constant);  // lea r, [rsi + x]
    } else {
        EmitMovImm(c, r, v.constant);
    }
    Slot(c, d) = CachedValue{VALUE_GPR, (uint8_t)r, 0, v.kind == VALUE_CONST ? (uint32_t)v.constant : UINT32_MAX};
    return r;
}

// Slot d's value into xmm x, which no other slot holds.
void SlotIntoXmm(X64Compiler &c, int d, int x) {
    if (Slot(c, d).kind == VALUE_LOCAL) {
        InGpr(c, d);
    }
    CachedValue v = Slot(c, d);
    if (v.kind == VALUE_XMM) {
        if (v.reg != x) {
            EmitRegReg(c, nullptr, "0F 28", x, v.reg);  // movaps
        }
    } else if (v.kind == VALUE_GPR) {
        EmitRegReg(c, "66", "0F 6E", x, v.reg);  // movd xmm, r
    } else {
        EmitXmmConstant(c, x, v.constant);
    }
    Slot(c, d) = CachedValue{VALUE_XMM, (uint8_t)x, 0};
}

int InXmm(X64Compiler &c, int d) {
    if (Slot(c, d).kind == VALUE_XMM) {
        return Slot(c, d).reg;
    }
    if (Slot(c, d).kind == VALUE_LOCAL) {
        InGpr(c, d);
    }
    int x = AllocXmm(c);
    SlotIntoXmm(c, d, x);
    return x;
}

// The register of the local that instruction next (an OP_ARG) copies a new
// value of this kind into, or -1: the value is then made there in place.
int ResultTarget(const X64Compiler &c, int next, ValueKind kind) {
    if (next >= c.count || IsTarget(c, next) || c.records[next].op != OP_ARG) {
        return -1;
    }
    const PromotedLocal *p = FindPromoted(c, c.records[next].value);
    return p && p->kind == kind ? p->reg : -1;
}

// The bound of a op b (b of any kind) from a's bound.
uint32_t ResultBound(int op, uint32_t a, const CachedValue &b) {
    const uint32_t other = b.kind == VALUE_CONST ? (uint32_t)b.constant : b.kind == VALUE_GPR ? b.bound : UINT32_MAX;
    const uint32_t larger = a > other ? a : other;
    switch (op) {
    case OP_ADD: return (uint64_t)a + other <= UINT32_MAX ? a + other : UINT32_MAX;
    case OP_BAND: return a < other ? a : other;
    case OP_BOR: case OP_BXOR: return larger ? UINT32_MAX >> __builtin_clz(larger) : 0;
    default: return UINT32_MAX;
    }
}

// A register of the kind wanted for a new slot's value.
CachedValue NewGpr(X64Compiler &c) { return CachedValue{VALUE_GPR, (uint8_t)AllocGpr(c), 0}; }
CachedValue NewXmm(X64Compiler &c) { return CachedValue{VALUE_XMM, (uint8_t)AllocXmm(c), 0}; }

// A value tested once in the block is not tested again while a register holds it.
void CheckAddress(X64Compiler &c, int reg) {
    if (c.maskData) {
        EmitGroupImm(c, 4, reg, (int32_t)c.vm->dataMask);  // and reg, dataMask
    } else if (!c.guarded && !c.checked[reg]) {
        EmitGroupImm(c, 7, reg, (int32_t)c.vm->dataMask);  // cmp reg, dataMask
        EmitJumpToRoutine(c, "0F 87", ROUTINE_ERROR_DATA);
        c.checked[reg] = true;
    }
}

void ForgetChecks(X64Compiler &c) { memset(c.checked, 0, sizeof(c.checked)); }

// An address whose bound keeps it inside the region needs no range test;
// masked mode keeps its mask.
void CheckBoundedAddress(X64Compiler &c, int reg, uint32_t bound) {
    if (c.maskData || bound > c.vm->dataMask) {
        CheckAddress(c, reg);
    }
}

// Whether every access of up to 4 bytes at an address of this bound ends
// below the lowest frame, so no local's word can be read or written through it.
bool BelowFrames(const X64Compiler &c, uint32_t bound) { return bound < (uint32_t)(c.stackFloor - 3); }

// CachedConsumer when its entry is empty or there is none.
int FindConsumer(const X64Compiler &c, int from, int depth, int32_t below) {
    if (!c.consumers || below < 0 || (below & 3) || below / 4 >= X64_CONSUMER_KEYS) {
        return SlotConsumer(c.records, c.count, from, depth);
    }
    const int k = SlotConsumer(c.records, c.count, from, depth);
    c.consumers[from * X64_CONSUMER_KEYS + below / 4] = (uint8_t)(k < 0 ? 1 : k - from + 2);  // within the scan
    return k;
}

// SlotConsumer, found once for all passes: the near depths are the asked ones.
[[gnu::always_inline]] inline int CachedConsumer(const X64Compiler &c, int from, int depth) {
    const int32_t below = from < c.count ? c.records[from].opStack - depth : -1;
    if (c.consumers && below >= 0 && !(below & 3) && below / 4 < X64_CONSUMER_KEYS) {
        if (const uint8_t known = c.consumers[from * X64_CONSUMER_KEYS + below / 4]) {
            return known == 1 ? -1 : from + known - 2;
        }
    }
    return FindConsumer(c, from, depth, below);
}

// Whether the slot pushed at depth (bytes) by the instruction before from is
// next used as a float (or stored to a local an xmm register holds).
[[gnu::always_inline]] inline bool UsedAsFloat(const X64Compiler &c, int from, int depth) {
    int k = CachedConsumer(c, from, depth);
    if (k < 0) {
        return false;
    }
    const VmInstruction &q = c.records[k];
    if (q.op == OP_ARG) {
        const PromotedLocal *p = FindPromoted(c, q.value);
        return p && p->kind == VALUE_XMM;
    }
    return IsFloatArithmetic(q.op) || IsFloatBranch(q.op) || q.op == OP_CVFI;
}

// Whether the slot pushed at depth by the instruction before from is next
// stored whole (OP_ARG, or the value of OP_STORE4): any register kind serves.
bool MovedWhole(const X64Compiler &c, int from, int depth) {
    int k = CachedConsumer(c, from, depth);
    if (k < 0) {
        return false;
    }
    const VmInstruction &q = c.records[k];
    return q.op == OP_ARG || (q.op == OP_STORE4 && q.opStack - 4 == depth);
}

// Whether the data load at k reads through a bounded register local (plus a
// constant) below the frames, so that it is made with no stack guard.
bool UnguardedLoad(const X64Compiler &c, int k) {
    if (!c.localBounds || k < 4) {
        return false;
    }
    const VmInstruction *r = c.records;
    uint64_t add = 0;
    int at = k - 2;
    if (r[k - 1].op == OP_ADD && r[k - 2].op == OP_CONST && r[k - 2].value > 0 && !IsTarget(c, k - 1) &&
        !IsTarget(c, k - 2)) {
        add = (uint32_t)r[k - 2].value;
        at = k - 4;
    }
    if (r[at].op != OP_LOCAL || r[at + 1].op != OP_LOAD4 || IsTarget(c, at + 1)) {
        return false;
    }
    const PromotedLocal *p = FindPromoted(c, r[at].value);
    return p && p->kind == VALUE_GPR && c.localBounds[at] + add < (uint64_t)(uint32_t)(c.stackFloor - 3);
}

// For a float pushed at depth by the instruction before from: the register of
// the local it can be made in, when it is the first operand of a float
// operation whose result goes straight to that local (OP_ARG), and nothing in
// between reads the local, writes memory or joins another path.
int FloatChainTarget(const X64Compiler &c, int from, int depth) {
    int k = CachedConsumer(c, from, depth);
    if (k < 0 || !IsFloatArithmetic(c.records[k].op) || c.records[k].opStack - 8 != depth) {
        return -1;
    }
    int target = ResultTarget(c, k + 1, VALUE_XMM);
    const int32_t word = c.records[k + 1].value;
    for (int j = from; target >= 0 && j <= k; j++) {
        const VmInstruction &q = c.records[j];
        bool reads = q.op == OP_LOCAL && q.value > word - 4 && q.value < word + 4;
        // operand-stack work, frame loads and unguarded data loads only: no store,
        // call, copy, branch or guarded load (whose guard may write the local's
        // register back meanwhile)
        bool plain = q.op < OP_MAX && !vm_opInfo[q.op].branch &&
                     (q.op == OP_LOCAL || q.op == OP_CONST || q.op == OP_POP ||
                      (q.op >= OP_LOAD1 && q.op <= OP_LOAD4 && (c.records[j - 1].op == OP_LOCAL || UnguardedLoad(c, j))) ||
                      (q.op >= OP_SEX8 && q.op <= OP_CVFI));
        if (IsTarget(c, j) || reads || (j < k && !plain)) {
            target = -1;
        }
    }
    return target;
}

bool IsCachedConsumer(int op) {
    switch (op) {
    case OP_CONST: case OP_LOCAL: case OP_POP:
    case OP_LOAD1: case OP_LOAD2: case OP_LOAD4:
    case OP_STORE1: case OP_STORE2: case OP_STORE4: case OP_ARG:
    case OP_ADD: case OP_SUB: case OP_MULI: case OP_MULU: case OP_BAND: case OP_BOR: case OP_BXOR:
    case OP_LSH: case OP_RSHI: case OP_RSHU: case OP_DIVU: case OP_MODU:
    case OP_NEGI: case OP_BCOM: case OP_SEX8: case OP_SEX16: case OP_NEGF:
    case OP_ADDF: case OP_SUBF: case OP_MULF: case OP_DIVF: case OP_CVIF: case OP_CVFI:
        return true;
    default:
        return IsIntegerBranch(op) || IsFloatBranch(op);
    }
}

// The smallest k >= 32 with m = ceil(2^k / d) and e = m d - 2^k <= 2^(k-32):
// then floor(a m / 2^k) = floor(a / d) for every 32-bit a, as a e < 2^k and
// a / d lies at most (d - 1) / d past an integer. 0 when that m needs 33 bits.
uint32_t ShortReciprocal(uint32_t d, int *k) {
    for (*k = 32; *k < 64; ++*k) {
        const uint64_t m = (((uint64_t)1 << *k) + d - 1) / d;
        if (m > UINT32_MAX) {
            return 0;
        }
        if (m * d - ((uint64_t)1 << *k) <= (uint64_t)1 << (*k - 32)) {
            return (uint32_t)m;
        }
    }
    return 0;
}

// q = (a m) >> k in 64 bits (a's upper half is zero, as every cached value's is).
void EmitWideProduct(X64Compiler &c, int q, int a, uint32_t m, int k) {
    Overwrites(c, VALUE_GPR, q);
    if (m <= INT32_MAX) {
        Emit1(c, 0x48 | ((q & 8) ? 4 : 0) | ((a & 8) ? 1 : 0));  // imul q, a, m
        Emit1(c, 0x69);
        Emit1(c, 0xC0 | ((q & 7) << 3) | (a & 7));
        Emit4(c, (int32_t)m);
    } else {
        if (q & 8) {
            Emit1(c, 0x41);
        }
        Emit1(c, 0xB8 + (q & 7));  // mov q, m (zero-extends)
        Emit4(c, (int32_t)m);
        Emit1(c, 0x48 | ((q & 8) ? 4 : 0) | ((a & 8) ? 1 : 0));  // imul q, a
        Emit(c, "0F AF");
        Emit1(c, 0xC0 | ((q & 7) << 3) | (a & 7));
    }
    Emit1(c, 0x48 | ((q & 8) ? 1 : 0));  // shr q, k
    Emit1(c, 0xC1);
    Emit1(c, 0xC0 | (5 << 3) | (q & 7));
    Emit1(c, k);
}

// Slot 0 = slot 0 / d or % d (unsigned, d below 2^31, not a power of two).
// Mostly one 64-bit multiply by a 32-bit reciprocal and a shift (the product
// stays below 2^64); for the divisors whose reciprocal needs 33 bits, the
// round-up form: with s = ceil(log2 d) and m = floor(2^(32+s) / d) + 1,
// t = (a (m - 2^32)) >> 32 and a / d = (t + ((a - t) >> 1)) >> (s - 1).
// Scratch registers are held as slots while in use.
void EmitDivideByConstant(X64Compiler &c, int op, uint32_t d) {
    int k;
    const uint32_t m = ShortReciprocal(d, &k);
    if (m) {
        const int a = Slot(c, 0).reg;
        // a remainder is a - q d, so it keeps a; a local's register or a frame
        // copy keeps its value, and a 32-bit m wants a register of its own
        const bool keep = op == OP_MODU || m > INT32_MAX || IsPromotedRegister(VALUE_GPR, a) ||
                          HeldByFrame(c, VALUE_GPR, a);
        const int q = keep ? AllocGpr(c) : Changing(c, 0);
        EmitWideProduct(c, q, a, m, k);
        if (op == OP_MODU) {
            const int32_t negated = (int32_t)(0u - d);
            EmitRegReg(c, nullptr, FitsInt8(negated) ? "6B" : "69", q, q);  // imul q, q, -d
            if (FitsInt8(negated)) {
                Emit1(c, negated);
            } else {
                Emit4(c, negated);
            }
            EmitRegReg(c, nullptr, "01", a, q);  // add q, a
        }
        Slot(c, 0) = CachedValue{VALUE_GPR, (uint8_t)q, 0};
        return;
    }
    const int a = Changing(c, 0);
    const int shift = 32 - __builtin_clz(d - 1);
    const uint64_t magic = ((uint64_t)1 << (32 + shift)) / d + 1 - ((uint64_t)1 << 32);
    int t = AllocGpr(c);
    PushCached(c, CachedValue{VALUE_GPR, (uint8_t)t, 0});
    int q = a;
    if (op == OP_MODU) {
        q = AllocGpr(c);
        PushCached(c, CachedValue{VALUE_GPR, (uint8_t)q, 0});
    }
    EmitWideProduct(c, t, a, (uint32_t)magic, 32);  // magic < 2^32, as d > 2^(s-1)
    if (q != a) {
        EmitRegReg(c, nullptr, "89", a, q);  // mov q, a
    }
    EmitRegReg(c, nullptr, "29", t, q);  // sub q, t
    EmitGroupReg(c, 0xD1, 5, q);         // shr q, 1
    EmitRegReg(c, nullptr, "01", t, q);  // add q, t
    if (shift > 1) {
        EmitGroupReg(c, 0xC1, 5, q);  // shr q, s - 1
        Emit1(c, shift - 1);
    }
    if (op == OP_MODU) {
        EmitRegReg(c, nullptr, "69", q, q);  // imul q, q, d
        Emit4(c, (int32_t)d);
        EmitRegReg(c, nullptr, "29", q, a);  // sub a, q
        PopCached(c);
    }
    PopCached(c);
}

// OP_CONST, the commonest record, without EmitCached's frame: a slot when
// the consumer takes a cached one.
[[gnu::always_inline]] inline int CacheConstant(X64Compiler &c, int i) {
    const int next = i + 1;
    if (next >= c.count || IsTarget(c, next) || !IsCachedConsumer(c.records[next].op)) {
        return -1;
    }
    PushCached(c, CachedValue{VALUE_CONST, 0, c.records[i].value});
    return next;
}

// Instruction i (no OP_CONST: CacheConstant) in the cached forms; returns the
// next index, or -1 when it has none (the caller then writes the cached slots
// to memory first).
int EmitCached(X64Compiler &c, int i) {
    const VmInstruction &r = c.records[i];
    const int32_t v = r.value;
    const int op = r.op;
    int next = i + 1;
    const bool nextFree = next < c.count && !IsTarget(c, next);
    switch (op) {
    case OP_POP:
        if (c.cachedCount == 0) {
            return -1;
        }
        PopCached(c);
        return next;
    case OP_LOCAL: {
        int load = nextFree ? c.records[next].op : -1;
        if (load == OP_LOAD1 || load == OP_LOAD2 || load == OP_LOAD4) {
            next++;
            const PromotedLocal *p = load == OP_LOAD4 ? FindPromoted(c, v) : nullptr;
            int extend = next < c.count && !IsTarget(c, next) ? c.records[next].op : -1;
            if (p && extend != OP_SEX8 && extend != OP_SEX16) {  // a narrowed load reads the word
                // the slot reads the local's register while it holds the value
                bool asFloat = UsedAsFloat(c, next, r.opStack);
                const bool fits = asFloat == (p->kind == VALUE_XMM) || MovedWhole(c, next, r.opStack);
                const ValueKind wanted = fits ? p->kind : asFloat ? VALUE_XMM : VALUE_GPR;
                // the register OP_ARG copied the value from: changing it in place needs no copy
                const FrameCopy *other = FindFrameWord(c, v);
                const uint32_t bound = c.localBounds && p->kind == VALUE_GPR ? c.localBounds[i] : UINT32_MAX;
                if (other && other->kind == wanted &&
                    !(other->kind == VALUE_GPR ? GprInUse(c, other->reg) : XmmInUse(c, other->reg))) {
                    PushCached(c, CachedValue{other->kind, other->reg, 0, other->kind == VALUE_GPR ? bound : UINT32_MAX});
                } else if (fits) {
                    PushCached(c, CachedValue{p->kind, p->reg, 0, bound});
                } else if (asFloat) {
                    CachedValue x = NewXmm(c);
                    EmitRegReg(c, "66", "0F 6E", x.reg, p->reg);  // movd x, local
                    PushCached(c, x);
                } else {
                    CachedValue g = NewGpr(c);
                    EmitRegReg(c, "66", "0F 7E", p->reg, g.reg);  // movd g, local
                    PushCached(c, g);
                }
                return next;
            }
            const FrameCopy *copy = load == OP_LOAD4 ? FindFrameWord(c, v) : nullptr;
            if (copy) {
                FrameCopy held = *copy;
                bool taken = held.kind == VALUE_GPR ? GprInUse(c, held.reg) : XmmInUse(c, held.reg);
                if (!taken) {
                    PushCached(c, CachedValue{held.kind, held.reg, 0});
                } else if (held.kind == VALUE_GPR) {
                    CachedValue g = NewGpr(c);
                    EmitRegReg(c, nullptr, "89", held.reg, g.reg);  // mov g, held
                    PushCached(c, g);
                } else {
                    CachedValue x = NewXmm(c);
                    EmitRegReg(c, nullptr, "0F 28", x.reg, held.reg);  // movaps x, held
                    PushCached(c, x);
                }
                return next;
            }
            WriteBackOverlapping(c, v, load == OP_LOAD1 ? 1 : load == OP_LOAD2 ? 2 : 4);  // read from memory
            if (load == OP_LOAD4 && next < c.count && !IsTarget(c, next) && IsIntegerBranch(c.records[next].op) &&
                c.cachedCount >= 1 && Slot(c, 0).kind == VALUE_GPR) {
                // the word is the compare's right operand: read in place
                for (int d = 1; d < c.cachedCount; d++) {
                    if (Slot(c, d).kind == VALUE_LOCAL) {
                        InGpr(c, d);  // the stores after the compare keep the flags
                    }
                }
                const int a = Slot(c, 0).reg;  // cmp a, [rbp + v], byte by byte: it writes no register
                if (a & 8) {
                    Emit1(c, 0x44);
                }
                Emit1(c, 0x3B);
                EmitFrameOperand(c, a & 7, v);
                PopCached(c);
                FlushCached(c);
                c.current = next;  // the branch's own states
                WriteBackForJump(c, c.records[next].value);
                EmitBranch(c, c.records[next].op, c.records[next].value);
                return next + 1;
            }
            if (load == OP_LOAD4 && UsedAsFloat(c, next, r.opStack)) {
                CachedValue x = NewXmm(c);
                EmitRegFrame(c, "F3", "0F 10", x.reg, v);  // movss xmm, [rbp + v]
                PushCached(c, x);
                RememberFrameWord(c, v, VALUE_XMM, x.reg);
                return next;
            }
            const char *opcode = LoadOpcode(c, load, &next);
            CachedValue g = NewGpr(c);
            EmitRegFrame(c, nullptr, opcode, g.reg, v);
            g.bound = LoadBound(opcode);
            PushCached(c, g);
            if (load == OP_LOAD4 && next == i + 2) {  // not narrowed by a sign extension
                RememberFrameWord(c, v, VALUE_GPR, g.reg);
            }
            return next;
        }
        PushCached(c, CachedValue{VALUE_LOCAL, 0, v});  // computed where it is used
        return next;
    }
    case OP_LOAD1: case OP_LOAD2: case OP_LOAD4: {
        NeedCached(c, 1);
        const bool constantAddress = Slot(c, 0).kind == VALUE_CONST;
        const uint32_t address = (uint32_t)Slot(c, 0).constant & (c.maskData ? c.vm->dataMask : ~0u);
        InGpr(c, 0);
        const uint32_t bound = Slot(c, 0).bound;
        const bool asFloat = op == OP_LOAD4 && UsedAsFloat(c, next, r.opStack - 4);
        const int target = ResultTarget(c, next, asFloat ? VALUE_XMM : VALUE_GPR);
        // an address a frame copy holds stays, tested, for the next access through it
        bool keep = !c.maskData && (target >= 0 || HeldByFrame(c, VALUE_GPR, Slot(c, 0).reg) ||
                                    IsPromotedRegister(VALUE_GPR, Slot(c, 0).reg));
        int a = keep ? Slot(c, 0).reg : Changing(c, 0);
        CheckBoundedAddress(c, a, bound);
        if (!constantAddress && !BelowFrames(c, bound)) {
            GuardDataLoad(c, a);
        } else if (address >= (uint32_t)(c.stackFloor - 3)) {
            WriteBackDirty(c);
        }
        if (target >= 0) {
            ValueKind kind = asFloat ? VALUE_XMM : VALUE_GPR;
            KeepSlotsFrom(c, kind, target, 1);
            PopCached(c);
            const char *opcode = asFloat ? "0F 10" : LoadOpcode(c, op, &next);
            EmitRegData(c, asFloat ? "F3" : nullptr, opcode, target, a);  // movss local or mov local, [rbx + a]
            PushCached(c, CachedValue{kind, (uint8_t)target, 0, asFloat ? UINT32_MAX : LoadBound(opcode)});
            return next;
        }
        if (asFloat && next < c.count && !IsTarget(c, next) && IsFloatArithmetic(c.records[next].op) &&
            c.cachedCount >= 2) {
            // the loaded value is the operation's second operand: its memory form
            const int fop = c.records[next].op;
            const int after = next + 1;
            int into = ResultTarget(c, after, VALUE_XMM);
            if (into < 0) {
                into = FloatChainTarget(c, after, c.records[next].opStack - 8);
            }
            int dst;
            if (into >= 0) {
                KeepSlotsFrom(c, VALUE_XMM, into, 2);
                SlotIntoXmm(c, 1, into);
                dst = into;
            } else {
                InXmm(c, 1);
                dst = Changing(c, 1);
            }
            EmitRegData(c, "F3", fop == OP_ADDF ? "0F 58" : fop == OP_SUBF ? "0F 5C" : fop == OP_MULF ? "0F 59" : "0F 5E",
                        dst, a);
            PopCached(c);
            return after;
        }
        if (asFloat) {
            CachedValue x = NewXmm(c);
            PopCached(c);
            EmitRegData(c, "F3", "0F 10", x.reg, a);  // movss xmm, [rbx + a]
            PushCached(c, x);
            return next;
        }
        const char *opcode = LoadOpcode(c, op, &next);
        if (keep) {
            CachedValue g = NewGpr(c);  // while the address's slot still holds it
            PopCached(c);
            EmitRegData(c, nullptr, opcode, g.reg, a);
            g.bound = LoadBound(opcode);
            PushCached(c, g);
            return next;
        }
        EmitRegData(c, nullptr, opcode, a, a);
        Slot(c, 0).bound = LoadBound(opcode);
        return next;
    }
    case OP_STORE1: case OP_STORE2: case OP_STORE4: {
        NeedCached(c, 2);
        if (Slot(c, 0).kind == VALUE_LOCAL) {
            InGpr(c, 0);
        }
        CachedValue where = Slot(c, 1);
        if (where.kind == VALUE_LOCAL && c.frameSize >= 0 && VM_LocalStoreInRegion(where.constant, c.frameSize)) {
            // a word of this frame: the same bytes as the data store, from rbp
            CachedValue value = Slot(c, 0);
            const char *wide = op == OP_STORE2 ? "66" : nullptr;
            const int size = op == OP_STORE1 ? 1 : op == OP_STORE2 ? 2 : 4;
            const PromotedLocal *held = size == 4 ? FindPromoted(c, where.constant) : nullptr;
            const bool promoted = held != nullptr;
            // the local's register takes the value (AfterFrameStore); the word is written back when read
            const bool registerOnly = promoted && c.registerOnly && c.registerOnly[i] &&
                                      !(value.kind == VALUE_CONST && held->kind != VALUE_GPR);
            if (!promoted) {
                WriteBackOverlapping(c, where.constant, size);  // a part of a word is written
            }
            if (registerOnly) {
                if (value.kind != VALUE_CONST && value.kind != VALUE_XMM) {
                    InGpr(c, 0);
                    value = Slot(c, 0);
                }
                ForgetFrameWord(c, where.constant);
            } else if (value.kind == VALUE_CONST) {
                EmitRegFrame(c, wide, op == OP_STORE1 ? "C6" : "C7", 0, where.constant);
                if (op == OP_STORE1) {
                    Emit1(c, value.constant);
                } else if (op == OP_STORE2) {
                    Emit2(c, value.constant);
                } else {
                    Emit4(c, value.constant);
                }
                ForgetFrameWord(c, where.constant);
            } else if (value.kind == VALUE_XMM && op == OP_STORE4) {
                EmitRegFrame(c, "F3", "0F 11", value.reg, where.constant);
                if (promoted) {
                    ForgetFrameWord(c, where.constant);
                } else {
                    RememberFrameWord(c, where.constant, VALUE_XMM, value.reg);
                }
            } else {
                int b = InGpr(c, 0);
                value = Slot(c, 0);
                EmitRegFrame(c, wide, op == OP_STORE1 ? "88" : "89", b, where.constant);
                if (op == OP_STORE4 && !promoted) {
                    RememberFrameWord(c, where.constant, VALUE_GPR, b);
                } else {
                    ForgetFrameWord(c, where.constant);
                }
            }
            AfterFrameStore(c, where.constant, size, &value);
            PopCached(c);
            PopCached(c);
            return next;
        }
        InGpr(c, 1);
        const uint32_t bound = Slot(c, 1).bound;
        int a = c.maskData ? Changing(c, 1) : Slot(c, 1).reg;  // masking changes it
        CheckBoundedAddress(c, a, bound);
        CachedValue value = Slot(c, 0);
        const int b = value.kind == VALUE_CONST || (value.kind == VALUE_XMM && op == OP_STORE4) ? -1 : InGpr(c, 0);
        const int stub = BelowFrames(c, bound) ? -1 : BeginDataStore(c, a, 2);
        const int start = c.pc;
        if (value.kind == VALUE_CONST) {
            EmitRegData(c, op == OP_STORE2 ? "66" : nullptr, op == OP_STORE1 ? "C6" : "C7", 0, a);
            if (op == OP_STORE1) {
                Emit1(c, value.constant);
            } else if (op == OP_STORE2) {
                Emit2(c, value.constant);
            } else {
                Emit4(c, value.constant);
            }
        } else if (value.kind == VALUE_XMM && op == OP_STORE4) {
            EmitRegData(c, "F3", "0F 11", value.reg, a);  // movss [rbx + a], xmm
        } else {
            EmitRegData(c, op == OP_STORE2 ? "66" : nullptr, op == OP_STORE1 ? "88" : "89", b, a);
        }
        EndDataStore(c, stub, start);
        PopCached(c);
        PopCached(c);
        ForgetFrame(c);  // the store may have written the frame
        return next;
    }
    case OP_ARG: {
        NeedCached(c, 1);
        if (Slot(c, 0).kind == VALUE_LOCAL) {
            InGpr(c, 0);
        }
        CachedValue value = Slot(c, 0);
        const PromotedLocal *held = FindPromoted(c, v);
        // the local's register takes the value (AfterFrameStore); the word is written back when read
        const bool registerOnly = held && c.registerOnly && c.registerOnly[i] &&
                                  !(value.kind == VALUE_CONST && held->kind != VALUE_GPR);
        if (registerOnly) {
            ForgetFrameWord(c, v);
        } else if (value.kind == VALUE_CONST) {
            EmitRegFrame(c, nullptr, "C7", 0, v);
            Emit4(c, value.constant);
            ForgetFrameWord(c, v);
        } else {
            if (value.kind == VALUE_XMM) {
                EmitRegFrame(c, "F3", "0F 11", value.reg, v);
            } else {
                EmitRegFrame(c, nullptr, "89", value.reg, v);
            }
            if (held) {
                ForgetFrameWord(c, v);
            } else {
                RememberFrameWord(c, v, value.kind, value.reg);
            }
        }
        AfterFrameStore(c, v, 4, &value);
        if (held && !(held->kind == value.kind && held->reg == value.reg) &&
            (value.kind == VALUE_GPR || value.kind == VALUE_XMM)) {
            RememberFrameWord(c, v, value.kind, value.reg);  // a later load takes it
        }
        PopCached(c);
        return next;
    }
    case OP_ADD: case OP_SUB: case OP_MULI: case OP_MULU: case OP_BAND: case OP_BOR: case OP_BXOR: {
        NeedCached(c, 2);
        InGpr(c, 1);
        CachedValue b = Slot(c, 0);
        const uint32_t bound = ResultBound(op, Slot(c, 1).bound, b);
        if (op == OP_ADD && b.kind == VALUE_CONST && b.constant > 0 && c.guarded && nextFree &&
            c.records[next].op >= OP_LOAD1 && c.records[next].op <= OP_LOAD4 && BelowFrames(c, bound)) {
            // a load from a + k below the frames: k becomes the access's
            // displacement. The bound says the sum does not wrap; were it ever
            // wrong, rbx + a + k still lies in the reservation, which reaches
            // 2^31 past the 4 GB (VM_ReserveDataRegion)
            PopCached(c);
            Slot(c, 0).bound = bound;
            c.dataDisplacement = b.constant;
            c.current = next;
            const int after = EmitCached(c, next);
            c.dataDisplacement = 0;
            return after;
        }
        const int target = ResultTarget(c, next, VALUE_GPR);
        const int source = Slot(c, 1).reg;
        if (b.kind == VALUE_CONST && op != OP_BAND && op != OP_BOR && op != OP_BXOR &&
            (target >= 0 || IsPromotedRegister(VALUE_GPR, source) || HeldByFrame(c, VALUE_GPR, source))) {
            // a three-operand form: the source keeps its value and its facts
            if (target < 0 && IsIdentity(op, b.constant)) {
                PopCached(c);
                return next;
            }
            int dst = target;
            if (dst >= 0) {
                KeepSlotsFrom(c, VALUE_GPR, dst, 2);
            } else {
                dst = AllocGpr(c);
            }
            if (op == OP_MULI || op == OP_MULU) {
                EmitRegReg(c, nullptr, FitsInt8(b.constant) ? "6B" : "69", dst, source);  // imul dst, source, imm
                if (FitsInt8(b.constant)) {
                    Emit1(c, b.constant);
                } else {
                    Emit4(c, b.constant);
                }
            } else {
                EmitLea(c, dst, source, op == OP_ADD ? b.constant : (int32_t)(0u - (uint32_t)b.constant));
            }
            Slot(c, 1) = CachedValue{VALUE_GPR, (uint8_t)dst, 0, bound};
            PopCached(c);
            return next;
        }
        if (op == OP_ADD && b.kind != VALUE_CONST &&
            (target >= 0 || IsPromotedRegister(VALUE_GPR, source) || HeldByFrame(c, VALUE_GPR, source))) {
            int rb = InGpr(c, 0);
            int dst = target;
            if (dst >= 0) {
                KeepSlotsFrom(c, VALUE_GPR, dst, 2);
            } else {
                dst = AllocGpr(c);
            }
            EmitLeaIndex(c, dst, Slot(c, 1).reg, rb);  // lea reads both before it writes
            Slot(c, 1) = CachedValue{VALUE_GPR, (uint8_t)dst, 0, bound};
            PopCached(c);
            return next;
        }
        int a;
        if (target >= 0 && !(b.kind == VALUE_GPR && b.reg == target)) {
            KeepSlotsFrom(c, VALUE_GPR, target, 2);
            if (source != target) {
                EmitRegReg(c, nullptr, "89", source, target);  // mov target, a
            }
            Slot(c, 1) = CachedValue{VALUE_GPR, (uint8_t)target, 0};
            a = target;
        } else {
            // x = x op y: the copy a local's register needs is y's, so that x's
            // chain through the loop does not wait for a move too
            const bool commutes = op != OP_ADD && op != OP_SUB;
            if (commutes && b.kind == VALUE_GPR && IsPromotedRegister(VALUE_GPR, source)) {
                Slot(c, 0) = Slot(c, 1);
                Slot(c, 1) = b;
            }
            a = Changing(c, 1);
        }
        if (b.kind == VALUE_CONST) {
            if (op == OP_MULI || op == OP_MULU) {
                EmitRegReg(c, nullptr, FitsInt8(b.constant) ? "6B" : "69", a, a);  // imul a, a, imm
                if (FitsInt8(b.constant)) {
                    Emit1(c, b.constant);
                } else {
                    Emit4(c, b.constant);
                }
            } else if (!IsIdentity(op, b.constant)) {
                int digit = op == OP_ADD ? 0 : op == OP_BOR ? 1 : op == OP_BAND ? 4 : op == OP_SUB ? 5 : 6;
                EmitGroupImm(c, digit, a, b.constant);
            }
        } else {
            int rb = InGpr(c, 0);
            if (op == OP_MULI || op == OP_MULU) {
                EmitRegReg(c, nullptr, "0F AF", a, rb);  // imul a, b
            } else {
                const char *code = op == OP_ADD ? "01" : op == OP_SUB ? "29" : op == OP_BAND ? "21"
                                   : op == OP_BOR ? "09" : "31";
                EmitRegReg(c, nullptr, code, rb, a);  // a op= b
            }
        }
        Slot(c, 1).bound = bound;
        PopCached(c);
        return next;
    }
    case OP_LSH: case OP_RSHI: case OP_RSHU: {
        if (c.cachedCount == 0 || Slot(c, 0).kind != VALUE_CONST) {
            return -1;  // a count in a register wants cl
        }
        NeedCached(c, 2);
        InGpr(c, 1);
        const uint32_t before = Slot(c, 1).bound;
        int a = Changing(c, 1);
        int count = Slot(c, 0).constant & 31;
        if (count) {
            EmitGroupReg(c, 0xC1, op == OP_LSH ? 4 : op == OP_RSHI ? 7 : 5, a);
            Emit1(c, count);
        }
        Slot(c, 1).bound = op == OP_LSH ? ((uint64_t)before << count <= UINT32_MAX ? before << count : UINT32_MAX)
                           : op == OP_RSHU || before <= INT32_MAX ? before >> count
                                                                  : UINT32_MAX;
        PopCached(c);
        return next;
    }
    case OP_DIVU: case OP_MODU: {
        // by a constant: a multiplication by its reciprocal instead of the
        // division's tens of cycles; any other divisor goes through memory
        if (c.cachedCount == 0 || Slot(c, 0).kind != VALUE_CONST || Slot(c, 0).constant == 0 ||
            (uint32_t)Slot(c, 0).constant > 0x80000000u) {
            return -1;  // a quotient of 0 or 1: rare, left to the division
        }
        const uint32_t d = (uint32_t)Slot(c, 0).constant;
        NeedCached(c, 2);
        InGpr(c, 1);
        const uint32_t before = Slot(c, 1).bound;
        PopCached(c);  // the divisor: an immediate from here
        if ((d & (d - 1)) == 0) {
            int a = Changing(c, 0);
            if (op == OP_MODU) {
                EmitGroupImm(c, 4, a, (int32_t)(d - 1));  // and a, d - 1
            } else if (d > 1) {
                EmitGroupReg(c, 0xC1, 5, a);  // shr a, log2 d
                Emit1(c, __builtin_ctz(d));
            }
        } else {
            EmitDivideByConstant(c, op, d);
        }
        Slot(c, 0).bound = op == OP_MODU ? (before < d - 1 ? before : d - 1) : before / d;
        return next;
    }
    case OP_NEGI: case OP_BCOM: case OP_SEX8: case OP_SEX16: case OP_NEGF: {
        NeedCached(c, 1);
        InGpr(c, 0);
        int a = Changing(c, 0);
        if (op == OP_NEGI || op == OP_BCOM) {
            EmitGroupReg(c, 0xF7, op == OP_NEGI ? 3 : 2, a);
        } else if (op == OP_NEGF) {
            EmitGroupImm(c, 6, a, (int32_t)0x80000000);  // xor a, sign bit
        } else {
            EmitRegReg(c, nullptr, op == OP_SEX8 ? "0F BE" : "0F BF", a, a);
        }
        return next;
    }
    case OP_ADDF: case OP_SUBF: case OP_MULF: case OP_DIVF: {
        NeedCached(c, 2);
        int target = ResultTarget(c, next, VALUE_XMM);
        if (target < 0) {
            target = FloatChainTarget(c, next, r.opStack - 8);
        }
        const bool constant = Slot(c, 0).kind == VALUE_CONST;  // an operand from the pool
        int b = constant ? -1 : InXmm(c, 0);
        const char *opcode = op == OP_ADDF ? "0F 58" : op == OP_SUBF ? "0F 5C" : op == OP_MULF ? "0F 59" : "0F 5E";
        if (c.threeOperand && !constant) {
            const int first = InXmm(c, 1);
            int dst = first;
            if (target >= 0) {
                KeepSlotsFrom(c, VALUE_XMM, target, 2);
                dst = target;
            } else if (IsPromotedRegister(VALUE_XMM, first)) {
                dst = AllocXmm(c);  // frees a register from the deeper slots first: these two stay
            }
            EmitVexScalar(c, opcode, dst, first, b);
            Slot(c, 1) = CachedValue{VALUE_XMM, (uint8_t)dst, 0};
            PopCached(c);
            return next;
        }
        int a;
        if (target >= 0 && b != target) {
            KeepSlotsFrom(c, VALUE_XMM, target, 2);
            SlotIntoXmm(c, 1, target);
            a = target;
        } else {
            InXmm(c, 1);
            a = Changing(c, 1);
        }
        if (constant) {
            EmitPoolOperand(c, opcode, a, Slot(c, 0).constant);
        } else {
            EmitRegReg(c, "F3", opcode, a, b);
        }
        PopCached(c);
        return next;
    }
    case OP_CVIF: {
        NeedCached(c, 1);
        int a = InGpr(c, 0);
        PopCached(c);
        const int target = ResultTarget(c, next, VALUE_XMM);
        if (target >= 0) {
            KeepSlotsFrom(c, VALUE_XMM, target, 0);
        }
        CachedValue x = target >= 0 ? CachedValue{VALUE_XMM, (uint8_t)target, 0} : NewXmm(c);
        EmitRegReg(c, "F3", "0F 2A", x.reg, a);  // cvtsi2ss xmm, a
        PushCached(c, x);
        return next;
    }
    case OP_CVFI: {
        NeedCached(c, 1);
        int x = InXmm(c, 0);
        PopCached(c);
        const int target = ResultTarget(c, next, VALUE_GPR);
        if (target >= 0) {
            KeepSlotsFrom(c, VALUE_GPR, target, 0);
        }
        CachedValue g = target >= 0 ? CachedValue{VALUE_GPR, (uint8_t)target, 0} : NewGpr(c);
        EmitRegReg(c, "F3", "0F 2C", g.reg, x);  // cvttss2si r, xmm
        PushCached(c, g);
        return next;
    }
    default:
        break;
    }
    if (IsIntegerBranch(op) || IsFloatBranch(op)) {
        // the stores after the compare must keep the flags: no address is left to compute
        NeedCached(c, 2);
        for (int d = 2; d < c.cachedCount; d++) {
            if (Slot(c, d).kind == VALUE_LOCAL) {
                InGpr(c, d);
            }
        }
    }
    if (IsIntegerBranch(op)) {
        NeedCached(c, 2);
        int a = InGpr(c, 1);
        CachedValue b = Slot(c, 0);
        if (b.kind == VALUE_CONST && b.constant == 0 && (op == OP_EQ || op == OP_NE)) {
            EmitRegReg(c, nullptr, "85", a, a);  // test a, a
        } else if (b.kind == VALUE_CONST) {
            EmitGroupImm(c, 7, a, b.constant);  // cmp a, imm
        } else {
            EmitRegReg(c, nullptr, "39", InGpr(c, 0), a);  // cmp a, b
        }
        PopCached(c);
        PopCached(c);
        FlushCached(c);  // stores and lea keep the flags
        WriteBackForJump(c, v);
        EmitBranch(c, op, v);
        return next;
    }
    if (IsFloatBranch(op)) {
        NeedCached(c, 2);
        int a = InXmm(c, 1);
        int b = InXmm(c, 0);
        if (SwapsOperands(op)) {
            EmitRegReg(c, nullptr, "0F 2F", b, a);  // comiss b, a
        } else {
            EmitRegReg(c, nullptr, "0F 2F", a, b);
        }
        PopCached(c);
        PopCached(c);
        FlushCached(c);
        WriteBackForJump(c, v);
        EmitBranch(c, op, v);
        return next;
    }
    return -1;
}

// Calls return their value in eax, with the operand stack as the caller left
// it: the value becomes a cached slot instead of a round trip through memory.
void PushCallResult(X64Compiler &c) {
    c.checked[0] = false;
    PushCached(c, CachedValue{VALUE_GPR, 0, 0});
}

// The fused local updates touch neither the operand stack nor rdi.
bool LeavesStackAlone(int op) {
    return op == OP_UNDEF || op == OP_IGNORE || op == OP_BREAK ||
           (op >= OP_LOCAL_SELF_COPY && op <= OP_LOCAL_BOR_CONST);
}

int EmitInstruction(X64Compiler &c, int i) {
    VmInstruction &r = c.records[i];
    int32_t v = r.value;
    int next = i + 1;
    bool resultInEax = false;
    if (r.op == OP_LEAVE && c.cachedCount > 0) {  // the only slot a return may find
        const CachedValue top = Slot(c, 0);
        if (top.kind == VALUE_XMM) {
            EmitRegReg(c, "66", "0F 7E", top.reg, 0);  // movd eax, xmm
        } else if (top.kind == VALUE_CONST) {
            EmitMovImm(c, 0, top.constant);
        } else {
            int reg = InGpr(c, 0);
            if (reg != 0) {
                EmitRegReg(c, nullptr, "89", reg, 0);  // mov eax, reg
            }
        }
        PopCached(c);
        resultInEax = true;
    }
    if (!LeavesStackAlone(r.op)) {
        FlushCached(c);
    }
    if (r.op == OP_CONST && v >= 0 && next < c.count && !IsTarget(c, next) && c.records[next].op == OP_CALL) {
        WriteBackDirty(c);    // the argument registers are the caller's locals' too
        PassArguments(c, v);  // while the frame copies hold
    }
    ForgetFrame(c);  // calls, copies and the fused updates write memory
    ForgetChecks(c);  // the memory forms use eax, ecx and edx freely

    switch (r.op) {
    case OP_UNDEF:
    case OP_IGNORE:
    case OP_BREAK:
        break;
    case OP_LOCAL_SELF_COPY:
        next = i + 4;
        break;
    case OP_LOCAL_ADD_CONST:
    case OP_LOCAL_SUB_CONST:
    case OP_LOCAL_BAND_CONST:
    case OP_LOCAL_BOR_CONST: {
        static const int groups[] = {0, 5, 4, 1};
        const PromotedLocal *p = FindPromoted(c, v);
        if (p && p->kind == VALUE_GPR) {
            KeepSlotsFrom(c, VALUE_GPR, p->reg, 0);  // the fused forms leave the cache in place
            EmitGroupImm(c, groups[r.op - OP_LOCAL_ADD_CONST], p->reg, c.records[i + 3].value);
            if (!c.registerOnly || !c.registerOnly[i]) {
                EmitRegFrame(c, nullptr, "89", p->reg, v);  // mov [rbp + x], local
            }
        } else {
            WriteBackOverlapping(c, v, 4);  // updated in memory
            EmitLocalUpdate(c, groups[r.op - OP_LOCAL_ADD_CONST], v, c.records[i + 3].value);
            AfterFrameStore(c, v, 4, nullptr);
        }
        next = i + 6;
        break;
    }
    case OP_INLINE_STRNCPY:
        WriteBackDirty(c);
        EmitJumpToRoutine(c, "E8", ROUTINE_STRNCPY);
        ReloadLive(c, i + 3);
        next = i + 3;
        break;
    case OP_ENTER:
        EmitEnter(c, i);
        if (c.procedures) {
            const ProcedureLocals &locals = c.procedures[c.procedure++];
            c.promoted = c.promotedAll + locals.first;
            c.promotedCount = locals.count;
            c.localMap = c.localMaps + locals.map * X64_LOCAL_MAP;
            c.localWords = locals.words;
            // every local but the arguments a direct call brings, live or not: one
            // left stale here would be written back on each turn of a loop that
            // assigns it (FindWordStates)
            const PromotedLocal *passed;
            ReloadPromotedExcept(c, RegisterArguments(c, i, &passed));
        }
        break;
    case OP_LEAVE:
        if (!resultInEax) {
            MoveOpStack(c, TopEaxLate(c) - 4);
        }
        WriteBackDirty(c);  // the caller and later calls may read this frame
        if (c.frameSize >= 0) {  // the procedure gives its caller esi and rbp back
            EmitGroupImm(c, 0, 6, c.frameSize);  // add esi, frame
            Emit(c, "48 8D 2C 33");  // lea rbp, [rbx+rsi]
        }
        Emit(c, "C3");
        if (i == c.jumpHigh + 1) {  // the closing OP_LEAVE (an outside run ends before an OP_ENTER)
            EmitReloadStubs(c);
            c.promotedCount = 0;
            c.jumpLow = i + 1;  // outside procedures again
            c.frameSize = -1;
            c.jumpHigh = VM_OutsideRunEnd(c.records, c.count, i + 1);
        }
        break;
    case OP_CALL:
        TopEax(c);
        WriteBackDirty(c);
        EmitJumpToRoutine(c, "E8", ROUTINE_CALL);
        ReloadLive(c, i + 1);
        PushCallResult(c);
        break;
    case OP_PUSH:
        // 0, as the interpreter pushes: a void procedure's value is then the same in both
        PushConstant(c, 0);
        break;
    case OP_POP:
        MoveOpStack(c, -4);
        break;
    case OP_CONST: {
        int folded = EmitFoldedConstant(c, i);
        if (folded >= 0) {
            next = folded;
        } else {
            PushConstant(c, v);
        }
        break;
    }
    case OP_JUMP:
        WriteBackDirty(c);  // every jump target of the procedure
        EmitComputedJump(c);
        break;
    case OP_EQ: case OP_NE: case OP_LTI: case OP_LEI: case OP_GTI: case OP_GEI:
    case OP_LTU: case OP_LEU: case OP_GTU: case OP_GEU:
        PopEax(c);  // b
        MoveOpStack(c, -4);
        Emit(c, "39 47 04");  // cmp [rdi+4], eax
        WriteBackForJump(c, v);
        EmitBranch(c, r.op, v);
        break;
    case OP_EQF: case OP_NEF: case OP_LTF: case OP_LEF: case OP_GTF: case OP_GEF:
        PopXmm0(c);  // b
        MoveOpStack(c, -4);
        Emit(c, "F3 0F 10 4F 04");  // movss xmm1, [rdi+4]
        Emit(c, SwapsOperands(r.op) ? "0F 2F C1" : "0F 2F C8");  // comiss xmm0, xmm1 / xmm1, xmm0
        WriteBackForJump(c, v);
        EmitBranch(c, r.op, v);
        break;
    case OP_LOAD1:
    case OP_LOAD2:
    case OP_LOAD4: {
        int late = TopEaxLate(c);
        CheckAddressEax(c);
        GuardDataLoad(c, 0);
        if (r.op == OP_LOAD4 && TakesFloatTop(c, next)) {
            Emit(c, "F3 0F 10 04 03");  // movss xmm0, [rbx + rax]
            MoveOpStack(c, late);
            StoreXmm0Top(c);
            break;
        }
        Emit(c, LoadOpcode(c, r.op, &next));
        Emit(c, "04 03");  // [rbx + rax]
        MoveOpStack(c, late);
        StoreEaxTop(c);
        break;
    }
    case OP_STORE1:
    case OP_STORE2:
    case OP_STORE4: {
        if (r.op == OP_STORE4 && c.last.kind == SEQ_STORE_XMM0) {
            TakeBack(c);                // a float just computed goes straight to memory
            Emit(c, "8B 4F FC");        // mov ecx, [rdi-4]
            MoveOpStack(c, -8);
            CheckAddressEcx(c);
            int stub = BeginDataStore(c, 1, 0);
            int start = c.pc;
            Emit(c, "F3 0F 11 04 0B");  // movss [rbx+rcx], xmm0
            EndDataStore(c, stub, start);
            break;
        }
        PopEax(c);
        Emit(c, "8B 0F");  // mov ecx, [rdi]
        MoveOpStack(c, -4);
        CheckAddressEcx(c);
        int stub = BeginDataStore(c, 1, 0);
        int start = c.pc;
        Emit(c, r.op == OP_STORE1 ? "88 04 0B" : r.op == OP_STORE2 ? "66 89 04 0B" : "89 04 0B");
        EndDataStore(c, stub, start);
        break;
    }
    case OP_ARG:
        if (c.last.kind == SEQ_STORE_XMM0) {
            TakeBack(c);
            Emit(c, "F3 0F 11");  // movss [rbp+v], xmm0
            EmitFrameOperand(c, 0, v);
            MoveOpStack(c, -4);
            AfterFrameStore(c, v, 4, nullptr);
            break;
        }
        PopEax(c);
        Emit(c, "89");  // mov [rbp+v], eax
        EmitFrameOperand(c, 0, v);
        AfterFrameStore(c, v, 4, nullptr);
        break;
    case OP_BLOCK_COPY:
        WriteBackDirty(c);
        Emit(c, "B9");  // mov ecx, bytes
        Emit4(c, v);
        EmitJumpToRoutine(c, "E8", ROUTINE_BLOCKCOPY);
        ReloadLive(c, i + 1);
        break;
    case OP_SEX8:
    case OP_SEX16:
    case OP_NEGI:
    case OP_BCOM:
    case OP_NEGF: {
        int late = TopEaxLate(c);
        Emit(c, r.op == OP_SEX8 ? "0F BE C0" : r.op == OP_SEX16 ? "0F BF C0"
                : r.op == OP_NEGI ? "F7 D8" : r.op == OP_BCOM ? "F7 D0"
                : "35 00 00 00 80");  // OP_NEGF flips the sign bit
        MoveOpStack(c, late);
        StoreEaxTop(c);
        break;
    }
    case OP_ADD: case OP_SUB: case OP_MULI: case OP_MULU:
    case OP_BAND: case OP_BOR: case OP_BXOR:
        PopEax(c);  // b; a is now at [rdi]
        switch (r.op) {
        case OP_ADD:  Emit(c, "03 07"); break;           // add eax, [rdi]
        case OP_SUB:  Emit(c, "F7 D8 03 07"); break;     // neg eax; add eax, [rdi]
        case OP_BAND: Emit(c, "23 07"); break;
        case OP_BOR:  Emit(c, "0B 07"); break;
        case OP_BXOR: Emit(c, "33 07"); break;
        default:      Emit(c, "0F AF 07"); break;        // imul eax, [rdi]
        }
        StoreEaxTop(c);
        break;
    case OP_DIVI: case OP_DIVU: case OP_MODI: case OP_MODU:
    case OP_LSH: case OP_RSHI: case OP_RSHU:
        PopEax(c);
        Emit(c, "89 C1 8B 07");  // mov ecx, eax (b); mov eax, [rdi] (a)
        switch (r.op) {
        // a division by 0 gives 0; the smallest integer divided by -1 gives
        // itself, with remainder 0: never the hardware trap
        case OP_DIVI: Emit(c, "85 C9 74 0A 83 F9 FF 74 09 99 F7 F9 EB 06 31 C0 EB 02 F7 D8"); break;
        case OP_MODI: Emit(c, "85 C9 74 0C 83 F9 FF 74 07 99 F7 F9 89 D0 EB 02 31 C0"); break;
        case OP_DIVU: Emit(c, "85 C9 74 06 31 D2 F7 F1 EB 02 31 C0"); break;
        case OP_MODU: Emit(c, "85 C9 74 08 31 D2 F7 F1 89 D0 EB 02 31 C0"); break;
        case OP_LSH:  Emit(c, "D3 E0"); break;
        case OP_RSHI: Emit(c, "D3 F8"); break;
        default:      Emit(c, "D3 E8"); break;
        }
        StoreEaxTop(c);
        break;
    case OP_ADDF: case OP_SUBF: case OP_DIVF: case OP_MULF:
        PopXmm0(c);                 // b
        Emit(c, "F3 0F 10 0F");     // movss xmm1, [rdi] (a)
        Emit(c, r.op == OP_ADDF ? "F3 0F 58 C8" : r.op == OP_SUBF ? "F3 0F 5C C8"
                : r.op == OP_MULF ? "F3 0F 59 C8" : "F3 0F 5E C8");
        Emit(c, "0F 28 C1");        // movaps xmm0, xmm1
        StoreXmm0Top(c);
        break;
    case OP_CVIF: {
        int late = TopEaxLate(c);
        Emit(c, "F3 0F 2A C0");  // cvtsi2ss xmm0, eax
        MoveOpStack(c, late);
        StoreXmm0Top(c);
        break;
    }
    case OP_CVFI: {
        int late = TopXmm0Late(c);
        Emit(c, "F3 0F 2C C0");  // cvttss2si eax, xmm0
        MoveOpStack(c, late);
        StoreEaxTop(c);
        break;
    }
    default:
        Com_Error(ERROR_FATAL, "VM_CompileX86: bad opcode %02X", r.op);
    }
    return next;
}

// ---------------------------------------------------------------------------
// [SECTION] entry and routines: the entry sequence and the shared routines
// ---------------------------------------------------------------------------

// movdqu between xmm and [rsp + disp]
void EmitXmmSave(X64Compiler &c, const char *opcode, int xmm, int32_t disp) {
    Emit(c, "F3");
    if (xmm & 8) {
        Emit(c, "44");
    }
    Emit(c, opcode);
    Emit1(c, 0x84 | ((xmm & 7) << 3));
    Emit(c, "24");
    Emit4(c, disp);
}

void EmitEntry(X64Compiler &c) {
    VirtualMachine *vm = c.vm;
    Emit(c, "53 56 57 55 41 54 41 55 41 56 41 57");  // push rbx rsi rdi rbp r12-r15
    // xmm6-xmm15 hold locals and Windows keeps them: saved on every host alike
    Emit(c, "48 81 EC A0 00 00 00");  // sub rsp, 160
    for (int x = 6; x < 16; x++) {
        EmitXmmSave(c, "0F 7F", x, 16 * (x - 6));  // movdqu [rsp + ...], xmm
    }
    Emit(c, "48 BB");  // mov rbx, dataBase
    EmitAddress(c, vm->dataBase);
    Emit(c, "49 BC");  // mov r12, &vm->systemCall
    EmitAddress(c, &vm->systemCall);
    Emit(c, "41 8B B4 24");  // mov esi, [r12 + programStack]
    Emit4(c, SlotOffset(offsetof(VirtualMachine, programStack)));
    Emit(c, "48 8D 2C 33");  // lea rbp, [rbx+rsi]: code outside procedures has the entry frame
    Emit(c, "49 8B BC 24");  // mov rdi, [r12 + opStack]
    Emit4(c, SlotOffset(offsetof(VirtualMachine, opStack)));
    EmitJumpToInstruction(c, "E8", 0);
    Emit(c, "48 8D 7F 04 89 07");  // push the result
    Emit(c, "49 89 BC 24");  // mov [r12 + opStack], rdi
    Emit4(c, SlotOffset(offsetof(VirtualMachine, opStack)));
    for (int x = 6; x < 16; x++) {
        EmitXmmSave(c, "0F 6F", x, 16 * (x - 6));  // movdqu xmm, [rsp + ...]
    }
    Emit(c, "48 81 C4 A0 00 00 00");  // add rsp, 160
    Emit(c, "41 5F 41 5E 41 5D 41 5C 5D 5F 5E 5B C3");
}

void EmitCallRoutine(X64Compiler &c) {
    Emit(c, "85 C0 79 0B");  // test eax, eax; jns procedure
    Emit(c, "48 8D 7F FC");  // lea rdi, [rdi-4]: pop the target
    Emit(c, "F7 D0");        // not eax: the system-call number
    EmitJumpToRoutine(c, "E9", ROUTINE_SYSCALL);
    // procedure:
    Emit(c, "3D");  // cmp eax, instructionCount
    Emit4(c, c.count);
    EmitJumpToRoutine(c, "0F 83", ROUTINE_ERROR_OUTSIDE);
    Emit(c, "48 8D 7F FC");     // lea rdi, [rdi-4]
    EmitTableAddress(c);
    Emit(c, "48 8B 14 C2");     // mov rdx, [rdx + rax*8]
    Emit(c, "66 81 3A");        // cmp word [rdx], the procedure mark
    Emit2(c, X64_ENTER_PREFIX);
    EmitJumpToRoutine(c, "0F 85", ROUTINE_ERROR_BAD_LOCATION);
    Emit(c, "FF E2");  // jmp rdx: the callee returns to the caller
}

// The first scalarPairs pairs of argument words are copied one word at a
// time, the rest two or four at a time: a call site's own OP_ARGs are still in
// the store buffer, and a wide load over 4-byte stores waits for them.
// 176 bytes below the aligned stack: 32 shadow, 8 pad, 128 arguments and the
// word past them (the last pair's). The caller's rsp waits in rbp, which the
// host keeps and which is set from esi afterwards anyway: the frame's words
// are read from rbx + rsi. The dispatcher is called in the host's own
// convention, without a thunk between: the Windows convention keeps rsi and
// rdi, elsewhere they wait in r14 and r15. The locals' registers are not
// kept: the caller loads those it reads again from their frame words, which
// the host may have written.
void EmitSyscallRoutine(X64Compiler &c, int scalarPairs) {
#ifdef _WIN32
    const bool hostKeepsRsiRdi = true;
    const int  array = 1;  // rcx, the first argument
#else
    const bool hostKeepsRsiRdi = false;
    const int  array = 7;  // rdi
#endif
    Emit(c, "48 89 E5");                 // mov rbp, rsp
    Emit(c, "48 83 E4 F0");              // and rsp, -16
    Emit(c, "48 81 EC B0 00 00 00");     // sub rsp, 176
    if (!hostKeepsRsiRdi) {
        Emit(c, "49 89 F6 49 89 FF");    // mov r14, rsi; mov r15, rdi
    }
    Emit(c, "8D 56 F8");                 // lea edx, [rsi-8]
    Emit(c, "41 89 94 24");              // mov [r12 + programStack], edx
    Emit4(c, SlotOffset(offsetof(VirtualMachine, programStack)));
    Emit(c, "48 8D");                    // lea array, [rsp+40]
    Emit1(c, 0x44 | (array << 3));
    Emit(c, "24 28");
    Emit(c, "48 63 C0 48 89");           // movsxd rax, eax; mov [array], rax
    Emit1(c, array);
    const int scalarWords = scalarPairs >= X64_SYSCALL_PAIRS ? VM_SYSCALL_ARG_COUNT - 1 : 2 * scalarPairs;
    for (int i = 1; i <= scalarWords; i++) {
        Emit(c, "48 63 44 33");  // movsxd rax, dword [rbx + rsi + 8 + 4(i-1)]
        Emit1(c, 8 + 4 * (i - 1));
        Emit(c, "48 89");        // mov [array + 8i], rax
        Emit1(c, 0x40 | array);
        Emit1(c, 8 * i);
    }
    int w = scalarWords + 1;  // the next word; the last pair ends past the 15th
    for (; c.argumentCopy == VM_X64_COPY_QUADS && w + 3 <= 2 * X64_SYSCALL_PAIRS; w += 4) {
        Emit(c, "C4 E2 7D 25 44 33");  // vpmovsxdq ymm0, [rbx + rsi + 4 + 4w]
        Emit1(c, 4 + 4 * w);
        Emit(c, "C5 FE 7F");           // vmovdqu [array + 8w], ymm0
        Emit1(c, 0x40 | array);
        Emit1(c, 8 * w);
    }
    if (c.argumentCopy == VM_X64_COPY_QUADS && w > scalarWords + 1) {
        Emit(c, "C5 F8 77");  // vzeroupper: the host's SSE code pays for dirty upper halves
    }
    for (; scalarPairs < X64_SYSCALL_PAIRS && w <= 2 * X64_SYSCALL_PAIRS; w += 2) {
        Emit(c, "66 0F 38 25 44 33");  // pmovsxdq xmm0, qword [rbx + rsi + 4 + 4w]
        Emit1(c, 4 + 4 * w);
        Emit(c, "0F 11");              // movups [array + 8w], xmm0
        Emit1(c, 0x40 | array);
        Emit1(c, 8 * w);
    }
    Emit(c, "49 8B 04 24 FF D0");  // mov rax, [r12]; call rax: the slot's dispatcher
    if (!hostKeepsRsiRdi) {
        Emit(c, "4C 89 F6 4C 89 FF");  // mov rsi, r14; mov rdi, r15
    }
    Emit(c, "48 89 EC");              // mov rsp, rbp
    Emit(c, "89 C0");                 // mov eax, eax: a cached value's high half is 0, as addresses need
    Emit(c, "48 8D 2C 33 C3");        // lea rbp, [rbx+rsi]; ret
}

// A host call from a routine, keeping r8 and r9, on the stack aligned.
void EmitRoutineHostCall(X64Compiler &c, const char *arguments, const void *function) {
    Emit(c, "49 89 E2");        // mov r10, rsp
    Emit(c, "48 83 E4 F0");     // and rsp, -16
    Emit(c, "48 83 EC 40");     // sub rsp, 64: 32 shadow, r8, r9, the caller's rsp, pad
    Emit(c, "4C 89 44 24 20");  // mov [rsp+32], r8
    Emit(c, "4C 89 4C 24 28");  // mov [rsp+40], r9
    Emit(c, "4C 89 54 24 30");  // mov [rsp+48], r10
    Emit(c, arguments);
    EmitHostCall(c, function);
    Emit(c, "4C 8B 44 24 20 4C 8B 4C 24 28");
    Emit(c, "48 8B 64 24 30 C3");  // mov rsp, [rsp+48]; ret
}

void EmitBlockCopyRoutine(X64Compiler &c) {
    EmitRoutineHostCall(c,
                        "41 89 C9 "       // mov r9d, ecx: bytes
                        "44 8B 07 "       // mov r8d, [rdi]: source
                        "8B 57 FC "       // mov edx, [rdi-4]: destination
                        "4C 89 E1 "       // mov rcx, r12
                        "48 8D 7F F8",    // lea rdi, [rdi-8]
                        (const void *)&VM_X64_BlockCopy);
}

void EmitStringCopyRoutine(X64Compiler &c) {
    // mov rcx, r12; mov rdx, rbp; mov r8d, checked
    static const char *const arguments[] = {"4C 89 E1 48 89 EA 41 B8 00 00 00 00",
                                            "4C 89 E1 48 89 EA 41 B8 01 00 00 00"};
    EmitRoutineHostCall(c, arguments[c.maskData ? 0 : 1], (const void *)&VM_X64_StringCopy);
}

void EmitErrorRoutine(X64Compiler &c, int error) {
    Emit(c, "48 83 E4 F0");  // and rsp, -16: reached from any depth
    Emit(c, "48 83 EC 20");  // shadow space
    Emit(c, "B9");
    Emit4(c, error);
    EmitHostCall(c, (const void *)&VM_X64_RunTimeError);
    Emit(c, "CC");
}

void EmitRoutines(X64Compiler &c) {
    for (int r = 0; r < ROUTINE_COUNT; r++) {
        PadTo(c, 8);
        c.routines[r] = c.pc;
        switch (r) {
        case ROUTINE_CALL:      EmitCallRoutine(c); break;
        case ROUTINE_SYSCALL:
            EmitSyscallRoutine(c, X64_SYSCALL_PAIRS);
            for (int p = 0; p < X64_SYSCALL_PAIRS; p++) {
                if (!(c.syscallUsed & (1u << p))) {
                    continue;  // the same sites in every pass
                }
                PadTo(c, 8);
                c.syscallEntries[p] = c.pc;
                EmitSyscallRoutine(c, p);
            }
            break;
        case ROUTINE_BLOCKCOPY: EmitBlockCopyRoutine(c); break;
        case ROUTINE_STRNCPY:   EmitStringCopyRoutine(c); break;
        default:                EmitErrorRoutine(c, r - ROUTINE_FIRST_ERROR); break;
        }
    }
}

void EmitProgram(X64Compiler &c) {
    c.pc = 0;
    c.jumpLow = 0;
    c.jumpHigh = VM_OutsideRunEnd(c.records, c.count, 0);
    ForgetSequences(c);
    EmitEntry(c);
    PadTo(c, 4);
    c.cachedCount = 0;
    c.frameCopyCount = 0;
    c.frameSize = -1;
    c.promotedCount = 0;
    c.localMap = nullptr;
    c.procedure = 0;
    c.stubCount = 0;
    c.stubFirst = 0;
    c.syscallUsed = 0;
    c.poolCount = 0;
    ForgetChecks(c);
    // fixed for the pass: kept out of c, which every instruction may change
    const VmInstruction *const records = c.records;
    int32_t *const offsets = c.offsets;
    const int count = c.count;
    for (int i = 0; i < count;) {
        if (records[i].flags & VM_FLAG_JUMP_TARGET) {
            if (c.edgeWords && c.promotedCount) {
                WriteBackWords(c, c.edgeWords[i]);  // the fall-through way in
            }
            FlushCached(c);  // every way into a target finds the stack in memory
            ForgetFrame(c);
            ForgetChecks(c);
            ForgetSequences(c);
            // a procedure's speed then does not hang on the size of the code before it
            if (records[i].op == OP_ENTER) {
                AlignCode(c, 64);
            } else if (records[i].spare & X64_LOOP_HEAD) {
                AlignCode(c, 16);
            }
        }
        c.current = i;
        offsets[i] = c.pc;
        int next = records[i].op == OP_CONST ? CacheConstant(c, i) : EmitCached(c, i);  // else the forms through memory
        if (next < 0) {
            next = EmitInstruction(c, i);
        }
        for (int j = i + 1, pc = c.pc; j < next && j < count; j++) {
            offsets[j] = pc;  // folded and fused records: never jump targets
        }
        i = next;
    }
    FlushCached(c);
    // running off the last instruction is an error, not a slide into the routines
    EmitJumpToRoutine(c, "E9", ROUTINE_ERROR_OUTSIDE);
    EmitRoutines(c);
    PadTo(c, 4);
    int poolStart = c.pc;
    for (int k = 0; k < c.poolCount; k++) {
        Emit4(c, c.pool[k]);
    }
    c.poolStart = poolStart;  // for the next pass
    PadTo(c, 8);
}

// ---------------------------------------------------------------------------
// [SECTION] preparing the records
// ---------------------------------------------------------------------------

// Every procedure's closing OP_PUSH, OP_LEAVE; false when one is missing.
bool FindProcedureEnds(VmInstruction *records, int count) {
    for (int i = 0; i < count; i++) {
        if (records[i].op != OP_ENTER) {
            continue;
        }
        int end = -1;
        for (int j = i + 1; j + 1 < count; j++) {
            if (records[j].op == OP_ENTER) {
                break;
            }
            if (records[j].op == OP_PUSH && records[j + 1].op == OP_LEAVE) {
                end = j;
                break;
            }
        }
        if (end < 0) {
            return false;
        }
        records[i].procEnd = end;
        i = end;
    }
    return true;
}

// Marks in `spare` the targets some branch reaches from at or after them.
void MarkLoopHeads(VmInstruction *records, int count) {
    for (int i = 0; i < count; i++) {
        const VmInstruction &r = records[i];
        const bool jump = r.op == OP_JUMP && i > 0 && records[i - 1].op == OP_CONST;
        if ((jump || vm_opInfo[r.op].branch) && r.value >= 0 && r.value <= i) {
            records[r.value].spare |= X64_LOOP_HEAD;
        }
    }
}

bool AnyTarget(const VmInstruction *records, int from, int to) {
    for (int i = from; i < to; i++) {
        if (records[i].flags & VM_FLAG_JUMP_TARGET) {
            return true;
        }
    }
    return false;
}

// Whether every call finds nothing on the operand stack beneath its target.
// The checked depths are those of every path, so every procedure then starts
// at the operand stack's base, and no procedure's depth (below
// VM_MAX_OPSTACK_DEPTH) reaches the limit: the entry's test cannot fail.
bool CallsLeaveNoSlots(const VmInstruction *records, int count) {
    for (int i = 0; i < count; i++) {
        if (records[i].op == OP_CALL && records[i].opStack != 4) {
            return false;
        }
    }
    return true;
}
static_assert(VM_MAX_OPSTACK_DEPTH + 8 < 4 * VM_X64_OPSTACK_SLOTS, "one procedure fits the operand stack");

void FusePatterns(VmInstruction *records, int count) {
    int frame = 0;
    for (int i = 0; i < count;) {
        VmInstruction *r = records + i;
        if (r->op == OP_ENTER) {
            frame = r->value;
        }
        if (r->op == OP_LOCAL && i + 3 < count && VM_LocalStoreInRegion(r->value, frame) &&
            r[1].op == OP_LOCAL &&
            r[1].value == r->value && r[2].op == OP_LOAD4 && !AnyTarget(records, i + 1, i + 4)) {
            if (r[3].op == OP_STORE4) {
                r->op = OP_LOCAL_SELF_COPY;
                i += 4;
                continue;
            }
            if (i + 5 < count && r[3].op == OP_CONST && r[5].op == OP_STORE4 &&
                !AnyTarget(records, i + 4, i + 6)) {
                int fused = r[4].op == OP_ADD ? OP_LOCAL_ADD_CONST
                            : r[4].op == OP_SUB ? OP_LOCAL_SUB_CONST
                            : r[4].op == OP_BAND ? OP_LOCAL_BAND_CONST
                            : r[4].op == OP_BOR ? OP_LOCAL_BOR_CONST : -1;
                if (fused >= 0) {
                    r->op = (uint8_t)fused;
                    i += 6;
                    continue;
                }
            }
        }
        if (r->op == OP_CONST && r->value == -103 && i >= 6 && i + 2 < count &&
            r[-1].op == OP_ARG && r[1].op == OP_CALL && r[2].op == OP_POP &&
            !AnyTarget(records, i, i + 3)) {
            r->op = OP_INLINE_STRNCPY;
            i += 3;
            continue;
        }
        i++;
    }
}

// How far ahead the consumer of a slot is looked for.
constexpr int X64_CONSUMER_SCAN = 64;
constexpr int X64_LIVENESS_PASSES = 32;  // loops nest far less deep in real code

// The instruction that pops the operand-stack slot at depth (pushed by the
// instruction before from), or -1 when a jump target, a fused group or a
// return comes first.
int SlotConsumer(const VmInstruction *records, int count, int from, int depth) {
    for (int k = from; k < count && k < from + X64_CONSUMER_SCAN; k++) {
        const VmInstruction &q = records[k];
        if ((q.flags & VM_FLAG_JUMP_TARGET) || q.op >= OP_MAX || q.op == OP_LEAVE) {
            return -1;
        }
        if (q.opStack - 4 * vm_opInfo[q.op].pops <= depth) {
            return k;
        }
    }
    return -1;
}

// Choosing the locals that live in registers. A candidate is a word of the
// frame's store window that every store writes whole at its own offset and
// whose address is used by nothing but its own loads and stores; it is worth
// a register when its exposed loads (those no store of the same stretch
// before them feeds: the operand-stack cache already has those) and its
// stores (which stay in the register), weighted by loop depth, outweigh the
// loads at the entry and after each call. A stretch
// ends at a jump target, a call and a data store. Soundness does not rest on this choice (see
// PromotedLocal): a computed store that hits the word is caught at run time.
struct WordUses {
    int32_t integer, floating;  // weighted exposed loads as an integer, as a float
    int32_t stores;             // weighted whole stores
    int32_t moved;              // weighted exposed loads only moved whole: either kind serves
    int32_t integerStores, floatStores;  // weighted stores of an integer, a float result
    int32_t storedIn;           // the stretch of the last whole store
    bool    excluded, touched;
};

struct PromotionScratch {
    WordUses *words;    // by offset / 4 in the store window
    int32_t  *touched;  // word indices in use
    int32_t  *loops;    // loop-depth changes by instruction
};

int LoopWeight(int depth) { return depth <= 0 ? 1 : depth == 1 ? 8 : depth == 2 ? 64 : 512; }

enum UseKind { USE_INTEGER, USE_FLOAT, USE_MOVED };

// How the slot pushed at depth by the instruction before from is used next.
UseKind SlotUse(const VmInstruction *records, int count, int from, int depth) {
    int k = SlotConsumer(records, count, from, depth);
    if (k < 0) {
        return USE_INTEGER;
    }
    int op = records[k].op;
    if (op == OP_ARG || (op == OP_STORE4 && records[k].opStack - 4 == depth)) {
        return USE_MOVED;
    }
    return IsFloatArithmetic(op) || IsFloatBranch(op) || op == OP_CVFI ? USE_FLOAT : USE_INTEGER;
}

// The kind of register the top value, made by op, comes in (USE_MOVED: either).
UseKind ProducedKind(int op) {
    if (IsFloatArithmetic(op) || op == OP_CVIF) {
        return USE_FLOAT;
    }
    if ((op >= OP_ADD && op <= OP_RSHU) || (op >= OP_SEX8 && op <= OP_NEGI) || op == OP_CVFI ||
        op == OP_LOAD1 || op == OP_LOAD2) {
        return USE_INTEGER;
    }
    return USE_MOVED;
}

WordUses &TouchWord(PromotionScratch &s, int32_t word) {
    WordUses &w = s.words[word / 4];
    if (!w.touched) {
        w = WordUses{0, 0, 0, 0, 0, 0, -1, false, true};
        s.touched[++s.touched[0]] = word / 4;
    }
    return w;
}

// The words of the store window that bytes [offset, offset + size) touch.
void ExcludeWords(PromotionScratch &s, int frame, int32_t offset, int size) {
    for (int64_t word = offset & ~3; word < (int64_t)offset + size; word += 4) {
        if (word >= 0 && word <= frame + 20) {
            TouchWord(s, (int32_t)word).excluded = true;
        }
    }
}

void NoteWordUse(PromotionScratch &s, int frame, int32_t offset, int size, bool store, int weight, UseKind kind,
                 int stretch) {
    if (offset < 0 || offset > frame + 20) {
        return;  // not a frame-form access: loads read memory, stores are data stores
    }
    if (size == 4 && (offset & 3) == 0) {
        WordUses &w = TouchWord(s, offset);
        if (store) {
            w.storedIn = stretch;
            w.stores += weight;
            if (kind != USE_MOVED) {
                (kind == USE_FLOAT ? w.floatStores : w.integerStores) += weight;
            }
        } else if (w.storedIn != stretch) {
            (kind == USE_FLOAT ? w.floating : kind == USE_MOVED ? w.moved : w.integer) += weight;
        }
    } else if (store) {
        ExcludeWords(s, frame, offset, size);
    }  // a narrow or unaligned load reads the current words
}

// Each use of the other kind costs a move between register files.
bool PromoteAsFloat(const WordUses &w) { return w.floating + w.floatStores > w.integer + w.integerStores; }

// The promoted locals of the procedure at enter, written to out; returns how many.
int ChooseProcedureLocals(const VmInstruction *records, int count, int enter, PromotionScratch &s,
                          PromotedLocal *out) {
    const int frame = records[enter].value;
    const int end = records[enter].procEnd;
    // s.loops comes zeroed, and a procedure touches only its own records
    for (int k = enter + 1; k <= end; k++) {
        const VmInstruction &q = records[k];
        bool backward = (q.op < OP_MAX && vm_opInfo[q.op].branch) ||
                        (q.op == OP_JUMP && records[k - 1].op == OP_CONST);
        if (backward && q.value > enter && q.value <= k) {
            s.loops[q.value]++;
            s.loops[k + 1]--;
        }
    }
    s.touched[0] = 0;
    int calls = 1;  // the loads at the entry
    int depth = 0, stretch = 0;
    // frame stores seen at their OP_LOCAL, noted at their store
    struct Pending {
        int     at, size;
        int32_t offset;
    } pending[8];
    int pendingCount = 0;
    for (int k = enter + 1; k <= end; k++) {
        depth += s.loops[k];
        const VmInstruction &q = records[k];
        const int weight = LoopWeight(depth);
        if (q.flags & VM_FLAG_JUMP_TARGET) {
            stretch++;
        }
        switch (q.op) {
        case OP_LOCAL: {
            int op = records[k + 1].op;
            if (op == OP_LOAD4) {
                NoteWordUse(s, frame, q.value, 4, false, weight, SlotUse(records, count, k + 2, q.opStack), stretch);
            } else if (op == OP_LOAD1 || op == OP_LOAD2) {
                NoteWordUse(s, frame, q.value, op == OP_LOAD1 ? 1 : 2, false, weight, USE_INTEGER, stretch);
            } else {
                int user = SlotConsumer(records, count, k + 1, q.opStack);
                int uop = user >= 0 ? records[user].op : -1;
                if ((uop == OP_STORE1 || uop == OP_STORE2 || uop == OP_STORE4) &&
                    records[user].opStack - 8 == q.opStack && pendingCount < 8) {
                    pending[pendingCount++] = Pending{user, uop == OP_STORE1 ? 1 : uop == OP_STORE2 ? 2 : 4, q.value};
                } else {
                    ExcludeWords(s, frame, q.value, 4);  // its address goes elsewhere
                }
            }
            break;
        }
        case OP_STORE1: case OP_STORE2: case OP_STORE4: {
            int p = pendingCount - 1;
            while (p >= 0 && pending[p].at != k) {
                p--;
            }
            if (p < 0) {
                stretch++;  // a data store
                break;
            }
            NoteWordUse(s, frame, pending[p].offset, pending[p].size, true, weight, ProducedKind(records[k - 1].op),
                        stretch);
            pending[p] = pending[--pendingCount];
            break;
        }
        case OP_ARG:
            NoteWordUse(s, frame, q.value, 4, true, weight, ProducedKind(records[k - 1].op), stretch);
            break;
        case OP_LOCAL_ADD_CONST: case OP_LOCAL_SUB_CONST: case OP_LOCAL_BAND_CONST: case OP_LOCAL_BOR_CONST:
            NoteWordUse(s, frame, q.value, 4, false, 2 * weight, USE_INTEGER, stretch);
            NoteWordUse(s, frame, q.value, 4, true, 0, USE_INTEGER, stretch);
            k += 5;
            break;
        case OP_LOCAL_SELF_COPY:
            k += 3;
            break;
        case OP_CALL: case OP_BLOCK_COPY: case OP_INLINE_STRNCPY:
            calls += weight;
            stretch++;
            break;
        default:
            break;
        }
    }
    // the best of each kind, while they pay
    int n = 0, gprs = 0, xmms = 0;
    for (;;) {
        int best = -1, bestScore = 0;
        for (int t = 1; t <= s.touched[0]; t++) {
            const WordUses &w = s.words[s.touched[t]];
            bool asFloat = PromoteAsFloat(w);
            int score = w.integer + w.floating + w.moved + w.stores;
            bool room = asFloat ? xmms < 16 - kPromotedXmmFirst : gprs < (int)sizeof(kPromotedGprs);
            if (!w.excluded && room && score > bestScore && score >= 16 && score > 2 * calls) {
                best = s.touched[t];
                bestScore = score;
            }
        }
        if (best < 0 || n == X64_PROMOTED_MAX) {
            break;
        }
        WordUses &w = s.words[best];
        if (PromoteAsFloat(w)) {
            out[n++] = PromotedLocal{best * 4, VALUE_XMM, (uint8_t)(kPromotedXmmFirst + xmms++)};
        } else {
            out[n++] = PromotedLocal{best * 4, VALUE_GPR, kPromotedGprs[gprs++]};
        }
        w.excluded = true;  // taken
    }
    for (int t = 1; t <= s.touched[0]; t++) {
        s.words[s.touched[t]].touched = false;
    }
    return n;
}

int RunTimeChecks() {
    if (Cvar_GetFlags("vm_rtChecks") & CVAR_NONEXISTENT) {
        return VM_RTCHECK_PSTACK | VM_RTCHECK_OPSTACK | VM_RTCHECK_JUMP | VM_RTCHECK_DATA;
    }
    return Cvar_IntegerValue("vm_rtChecks") & 15;
}

VirtualMachine *SlotOfField(VmSystemCall *field) {
    return (VirtualMachine *)((uint8_t *)field - offsetof(VirtualMachine, systemCall));
}

// ---------------------------------------------------------------------------
// [SECTION] data faults. With the region in its reservation (VM_ReserveDataRegion) the
// range test is the inaccessible rest of the reservation: a data access of
// compiled code that faults there resumes at the data error routine, which
// raises the text the test raises. A start address inside the guard bytes
// reaches them, as a 4-byte access at the region's last byte does.
// ---------------------------------------------------------------------------

struct GuardedCode {
    uintptr_t codeStart, codeEnd;   // the instructions' code (no routines: they make no data access)
    uintptr_t faultLow, faultHigh;  // the reservation's inaccessible bytes
    uintptr_t resume;               // the data error routine
};
constexpr int X64_GUARDED_CODES = 16;  // live compiled modules (three slots, more in tests)
GuardedCode guardedCodes[X64_GUARDED_CODES];

// Runs in the fault's context (a signal handler natively): reads the table only.
uintptr_t VM_X64_DataFault(uintptr_t address, uintptr_t pc) {
    for (const GuardedCode &g : guardedCodes) {
        if (g.codeStart && pc >= g.codeStart && pc < g.codeEnd && address >= g.faultLow &&
            address < g.faultHigh) {
            return g.resume;
        }
    }
    return 0;
}

GuardedCode *FreeGuardedEntry() {
    for (GuardedCode &g : guardedCodes) {
        if (!g.codeStart) {
            return &g;
        }
    }
    return nullptr;
}

void VM_DestroyCompiled(VirtualMachine *vm) {
    for (GuardedCode &g : guardedCodes) {
        if (vm->codeBase && g.codeStart == (uintptr_t)vm->codeBase) {
            g = GuardedCode{};
        }
    }
    if (vm->codeBase) {
        VM_ReleaseCodeBuffer(vm->codeBase, (size_t)vm->codeSize);
    }
    vm->codeBase = nullptr;
    vm->codeSize = 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] host side of the routines
// ---------------------------------------------------------------------------

// As the interpreter copies: both ranges masked, the count cut so that
// neither passes the region's end, then forward in 4-byte units and the
// remaining bytes (overlapping ranges give the same bytes in both back ends).
extern "C" VM_X64_HOST_CALL void VM_X64_BlockCopy(VmSystemCall *field, uint32_t dest,
                                                  uint32_t source, uint32_t count) {
    VirtualMachine *vm = SlotOfField(field);
    VM_BlockCopy(vm->dataBase, vm->dataMask, dest, source, count);
}

// System call 102 inline: destination, source, count from the frame. Both
// ranges stay inside the region: tested when checked, else masked and cut at
// the region's end.
extern "C" VM_X64_HOST_CALL void VM_X64_StringCopy(VmSystemCall *field, const uint8_t *frame,
                                                   int checked) {
    uint32_t dest, source, count;
    memcpy(&dest, frame + 8, 4);
    memcpy(&source, frame + 12, 4);
    memcpy(&count, frame + 16, 4);
    VM_StringCopy(SlotOfField(field), dest, source, count, checked != 0);
}

extern "C" [[noreturn]] VM_X64_HOST_CALL void VM_X64_RunTimeError(int code) {
    if (code < 0 || code >= ROUTINE_COUNT - ROUTINE_FIRST_ERROR) {
        code = 0;
    }
    Com_Error(ERROR_DROP, "%s", x64ErrorTexts[code]);
}

// ---------------------------------------------------------------------------
// [SECTION] compiling and calling
// ---------------------------------------------------------------------------

namespace {

bool IsFusedUpdate(int op) { return op >= OP_LOCAL_ADD_CONST && op <= OP_LOCAL_BOR_CONST; }

// The records the compiler emits as one from k on (a fused group, else one).
int UnitEnd(const VmInstruction *records, int k) {
    switch (records[k].op) {
    case OP_LOCAL_SELF_COPY: return k + 4;
    case OP_INLINE_STRNCPY:  return k + 3;
    default:                 return IsFusedUpdate(records[k].op) ? k + 6 : k + 1;
    }
}

// What each record of a procedure means to the two analyses below, gathered
// once (PrepareFlow) instead of on every pass. The passes go by blocks (one
// starts at a jump target, at a branch's or jump's target and after a branch,
// jump or return) and work a block again only when what flows into it has
// changed since they last did, which gives the values and the pass count of
// sweeping every record on every pass.
enum FlowKind : uint8_t {
    FLOW_PLAIN,
    FLOW_BRANCH,    // to the next record and to value
    FLOW_JUMP,      // to value only
    FLOW_COMPUTED,  // to any jump target of the procedure
    FLOW_LEAVE,
    FLOW_CALL,      // a call or a copy: the locals live after it are loaded again
    FLOW_STRNCPY,   // the same, for the inline string copy (live three records on)
};
struct FlowRecord {
    uint16_t reads;   // the local an OP_LOCAL or a fused update names
    uint16_t writes;  // the local an OP_ARG stores
    uint8_t  kind;    // FlowKind
    uint8_t  leader;  // a block starts here
    uint8_t  span;    // records emitted as one from here (UnitEnd)
    uint8_t  registerOnly;  // as FindWordStates' table
};
struct FlowScratch {
    FlowRecord *records;  // by instruction
    uint32_t   *seen;     // by block: 1 << 16 | what flowed in when it was last worked
    int32_t    *blocks;   // first record of each block, then the procedure's last + 1
    int32_t    *targets;  // the procedure's jump targets
    int         blockCount, targetCount;
    uint8_t    *localOf;  // by frame word: 1 + the promoted local there, else 0
    int         words;    // entries of localOf
};

// FlowKind by opcode, before the folded forms of OP_JUMP and OP_CALL are told
// apart; NAMES_LOCAL marks the opcodes whose value is a frame offset.
constexpr uint8_t NAMES_LOCAL = 0x80;
struct FlowKinds {
    uint8_t value[256];
    constexpr FlowKinds() : value() {
        for (int op = OP_EQ; op <= OP_GEF; op++) {
            value[op] = FLOW_BRANCH;  // the conditional branches
        }
        value[OP_LEAVE] = FLOW_LEAVE;
        value[OP_JUMP] = FLOW_JUMP;
        value[OP_CALL] = FLOW_CALL;
        value[OP_BLOCK_COPY] = FLOW_CALL;
        value[OP_INLINE_STRNCPY] = FLOW_STRNCPY;
        value[OP_LOCAL] |= NAMES_LOCAL;
        value[OP_ARG] |= NAMES_LOCAL;
        for (int op = OP_LOCAL_ADD_CONST; op <= OP_LOCAL_BOR_CONST; op++) {
            value[op] |= NAMES_LOCAL;
        }
    }
};

// 1 + the promoted local at offset, or 0.
int LocalAt(const FlowScratch &f, int32_t offset) {
    return offset >= 0 && !(offset & 3) && offset / 4 < f.words ? f.localOf[offset / 4] : 0;
}

void PrepareFlow(const VmInstruction *records, int enter, const PromotedLocal *locals, int n, FlowScratch &f) {
    static constexpr FlowKinds kinds;
    const int first = enter + 1, last = records[enter].procEnd + 1;  // the closing OP_LEAVE
    for (int j = 0; j < n; j++) {
        f.localOf[locals[j].offset / 4] = (uint8_t)(1 + j);
    }
    // f.records comes zeroed, and each record belongs to one procedure
    f.records[first].leader = 1;
    f.targetCount = 0;
    for (int k = first; k <= last; k++) {
        const VmInstruction &q = records[k];
        FlowRecord &r = f.records[k];
        const int kind = kinds.value[q.op];
        if (kind & NAMES_LOCAL) {
            if (const int j = LocalAt(f, q.value)) {
                (q.op == OP_ARG ? r.writes : r.reads) = (uint16_t)(1u << (j - 1));
            }
        }
        r.kind = (uint8_t)(kind & ~NAMES_LOCAL);
        if (q.op == OP_JUMP || q.op == OP_CALL) {
            const bool folded = records[k - 1].op == OP_CONST && !(q.flags & VM_FLAG_JUMP_TARGET);
            const int32_t v = ~records[k - 1].value;
            if (q.op == OP_JUMP && !folded) {
                r.kind = FLOW_COMPUTED;
            } else if (q.op == OP_CALL && folded && (v == 103 || v == 104 || v == 106)) {
                r.kind = FLOW_PLAIN;  // sine, cosine and square root are inline: they read the first argument only
            }
        }
        if (q.flags & VM_FLAG_JUMP_TARGET) {
            r.leader = 1;
            f.targets[f.targetCount++] = k;
        }
        if (r.kind >= FLOW_BRANCH && r.kind <= FLOW_LEAVE) {
            if ((r.kind == FLOW_BRANCH || r.kind == FLOW_JUMP) && q.value >= first && q.value <= last) {
                f.records[q.value].leader = 1;
            }
            if (k < last) {
                f.records[k + 1].leader = 1;
            }
        }
    }
    f.blockCount = 0;
    for (int k = first; k <= last;) {
        const int end = UnitEnd(records, k);
        f.records[k].span = (uint8_t)(end - k);
        if (f.records[k].leader) {
            f.blocks[f.blockCount++] = k;
        }
        k = end;
    }
    f.blocks[f.blockCount] = last + 1;
}

void EndFlow(const PromotedLocal *locals, int n, FlowScratch &f) {
    for (int j = 0; j < n; j++) {
        f.localOf[locals[j].offset / 4] = 0;
    }
}

// Which promoted locals of the procedure at enter each instruction may read
// from its register before the local is written (bit k: locals[k]), by
// backward passes to a fixed point. A read is any OP_LOCAL of the word (more
// than the loads that take the register, which only makes more live); the
// one write counted is OP_ARG, which always sets the register. A computed
// jump may reach every jump target of the procedure. live[] comes zeroed.
void FindLiveWords(const VmInstruction *records, int enter, int n, FlowScratch &f, uint16_t *live) {
    const int first = enter + 1, last = records[enter].procEnd + 1;  // the closing OP_LEAVE
    const uint16_t all = (uint16_t)((1u << n) - 1);
    for (int b = 0; b < f.blockCount; b++) {
        f.seen[b] = 0;
    }
    bool changed = true;
    for (int pass = 0; changed; pass++) {
        if (pass == X64_LIVENESS_PASSES) {
            for (int k = first; k <= last; k++) {
                live[k] = all;  // no fixed point soon: every local, as without the analysis
            }
            return;
        }
        changed = false;
        uint16_t targets = 0;  // where a computed jump may go, from the pass before
        for (int t = 0; t < f.targetCount; t++) {
            targets |= live[f.targets[t]];
        }
        for (int b = f.blockCount - 1; b >= 0; b--) {
            const int from = f.blocks[b], to = f.blocks[b + 1] - 1;
            const int32_t target = records[to].value;
            const bool inside = target >= first && target <= last;
            uint16_t out = to < last ? live[to + 1] : 0;
            switch (f.records[to].kind) {
            case FLOW_LEAVE:    out = 0; break;
            case FLOW_JUMP:     out = inside ? live[target] : all; break;
            case FLOW_COMPUTED: out = targets; break;
            case FLOW_BRANCH:   out |= inside ? live[target] : all; break;
            default:            break;
            }
            if (f.seen[b] == (0x10000u | out)) {
                continue;  // the same in as last time, so the same values
            }
            f.seen[b] = 0x10000u | out;
            for (int k = to; k >= from; k--) {
                out = (uint16_t)((out & ~f.records[k].writes) | f.records[k].reads);
                if (out != live[k]) {
                    live[k] = out;
                    changed = true;
                }
            }
        }
    }
}

// One forward pass of FindWordStates over the blocks whose way in changed:
// stale (phase 0) or dirty (phase 1, stale settled) into in[]. False when
// nothing grew. computed gathers what computed jumps take to every target.
// Only a block's last record may branch, jump, return or fall into a leader.
template <int phase>
bool WordStatePass(const VmInstruction *records, int first, int last, uint16_t all, FlowScratch &f,
                   const uint16_t *live, const uint16_t *stale, uint16_t *in, uint16_t *edge,
                   uint16_t &computed) {
    bool changed = false;
    auto reach = [&](int t, uint16_t add) {
        if (t >= first && t <= last && (in[t] | add) != in[t]) {
            in[t] |= add;
            changed = true;
        }
    };
    for (int b = 0; b < f.blockCount; b++) {
        const int from = f.blocks[b], to = f.blocks[b + 1];
        if (f.seen[b] == (0x10000u | in[from])) {
            continue;  // the same in as last time, so the same ways out
        }
        f.seen[b] = 0x10000u | in[from];
        uint16_t v = in[from];
        for (int k = from;;) {
            const FlowRecord &r = f.records[k];
            const int end = k + r.span;
            bool falls = true;
            if (r.kind != FLOW_PLAIN || r.registerOnly) {
                if (r.registerOnly) {
                    const uint16_t w = (uint16_t)(1u << (r.registerOnly - 1));
                    v = phase == 0 ? (uint16_t)(v & ~w) : (uint16_t)(v | w);
                }
                int target = -1;
                switch (r.kind) {
                case FLOW_CALL:    v = phase == 0 ? (uint16_t)(all & ~live[k + 1]) : 0; break;
                case FLOW_STRNCPY: v = phase == 0 ? (uint16_t)(all & ~live[k + 3]) : 0; break;
                case FLOW_LEAVE:   falls = false; break;
                case FLOW_JUMP:    falls = false; target = records[k].value; break;
                case FLOW_COMPUTED:
                    falls = false;
                    if (phase == 0) {
                        computed |= v;
                    } else {
                        v = 0;  // written back before it
                    }
                    break;
                case FLOW_BRANCH: target = records[k].value; break;
                default:          break;
                }
                if (target >= first && target <= last) {
                    if (phase == 1) {
                        v &= (uint16_t)~stale[target];  // written back before the branch, on both ways
                    }
                    reach(target, v);
                }
            }
            if (end >= to) {
                if (falls && end <= last) {
                    if (phase == 1 && (records[end].flags & VM_FLAG_JUMP_TARGET)) {
                        edge[end] = (uint16_t)(v & stale[end]);  // its one fall-through way in
                        v &= (uint16_t)~stale[end];
                    }
                    reach(end, v);
                }
                break;
            }
            const uint16_t merged = (uint16_t)(in[end] | v);  // not read back after the store
            if (merged != in[end]) {
                in[end] = merged;
                changed = true;
            }
            v = merged;
            k = end;
        }
    }
    if (computed) {
        for (int t = 0; t < f.targetCount; t++) {
            reach(f.targets[t], computed);
        }
    }
    return changed;
}

// What the promoted locals of the procedure at enter may be before each
// instruction, for their write-back (bit k: locals[k]):
// - stale: the register may not hold the word: not loaded again after a call,
//   or a copy because not live. A stale local is dead until it is
//   assigned, so its register is never read; it is never written back.
// - dirty: the register may be newer than the word (a store left the value in
//   the register only). Calls, copies and returns write every dirty local back.
// A jump target where a local may be stale takes it from memory on every way
// in: a way where it may be dirty writes it back first (the branch or jump
// itself, or edge[] on the fall-through), so no instruction finds a local both.
// registerOnly[k] (1 + the local) marks the stores that may leave the word in
// the register only: every whole store of the word by OP_ARG, by a fused update
// of an integer local, and by OP_STORE4 whose address is the word's OP_LOCAL.
// Without a fixed point soon there are none: the frame is written through.
// The tables come zeroed.
void FindWordStates(const VmInstruction *records, int count, int enter, const PromotedLocal *locals, int n,
                    FlowScratch &f, const uint16_t *live, uint16_t *stale, uint16_t *dirty, uint16_t *edge,
                    uint8_t *registerOnly) {
    const int first = enter + 1, last = records[enter].procEnd + 1;  // the closing OP_LEAVE
    const uint16_t all = (uint16_t)((1u << n) - 1);
    bool calls = false;  // without calls or copies no local is ever stale
    for (int k = first; k <= last; k += f.records[k].span) {
        const VmInstruction &q = records[k];
        calls |= q.op == OP_CALL || q.op == OP_BLOCK_COPY || q.op == OP_INLINE_STRNCPY;
        if (!(f.records[k].reads | f.records[k].writes)) {
            continue;
        }
        const int j = LocalAt(f, q.value) - 1;
        if (q.op == OP_ARG || (IsFusedUpdate(q.op) && locals[j].kind == VALUE_GPR)) {
            registerOnly[k] = f.records[k].registerOnly = (uint8_t)(1 + j);
        } else if (q.op == OP_LOCAL && k + 1 <= last &&
                   (records[k + 1].op < OP_LOAD1 || records[k + 1].op > OP_LOAD4)) {
            int user = SlotConsumer(records, count, k + 1, q.opStack);
            if (user > k && user <= last && records[user].op == OP_STORE4 && records[user].opStack - 8 == q.opStack) {
                registerOnly[user] = f.records[user].registerOnly = (uint8_t)(1 + j);
            }
        }
    }
    // stale first (it does not depend on dirty), then dirty with stale settled;
    // the entry loads every local
    for (int phase = calls ? 0 : 1; phase < 2; phase++) {
        for (int b = 0; b < f.blockCount; b++) {
            f.seen[b] = 0;
        }
        uint16_t computed = 0;
        for (int pass = 0;; pass++) {
            if (pass == X64_LIVENESS_PASSES) {
                for (int k = first; k <= last; k++) {
                    stale[k] = dirty[k] = edge[k] = 0;
                    registerOnly[k] = 0;
                }
                return;
            }
            bool changed = phase == 0
                               ? WordStatePass<0>(records, first, last, all, f, live, stale, stale, edge, computed)
                               : WordStatePass<1>(records, first, last, all, f, live, stale, dirty, edge, computed);
            if (!changed) {
                break;
            }
        }
    }
}

// Upper bounds of the integer locals held in registers, from the constants and
// the steps they are given and the compares of the branches around them, so
// that an address built from a loop's counter needs no stack guard. A strided
// interval: lo, lo + step, ..., hi (step 0: the one value lo).
//
// Only a store that may land in the program stack, a call or a copy can change
// a local behind its register's back (the register is loaded again from the
// word). The analysis takes every such store, call and copy to leave each local
// unknown, and a computed store as one unless its address is below the lowest
// frame by these same bounds; so, by induction over the run, no store it
// trusts ever reaches a frame, and every bound it finds holds. The bounds only
// serve the stack guards where the reservation stands for the range test: a
// wrong one could never move an access out of the region.
struct LocalRange {
    uint32_t lo, hi, step;
};
constexpr LocalRange kAnyValue = {0, UINT32_MAX, 1};
constexpr int X64_BOUND_PASSES = 24;
constexpr int X64_BOUND_THRESHOLDS = 32;
constexpr int X64_BOUND_SLOTS = 72;  // above the deepest operand stack (255 bytes)
constexpr int X64_BOUND_COUNTERS = 4;  // counters followed in a procedure
constexpr int X64_BOUND_TRACKED = 8;  // and locals set from them
constexpr int X64_BOUND_SETS = 32;  // places such a local is set, looked at

uint32_t Gcd(uint32_t a, uint32_t b) {
    while (b) {
        const uint32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

bool SameRange(const LocalRange &a, const LocalRange &b) { return a.lo == b.lo && a.hi == b.hi && a.step == b.step; }

LocalRange JoinRanges(const LocalRange &a, const LocalRange &b) {
    const uint32_t apart = a.lo > b.lo ? a.lo - b.lo : b.lo - a.lo;
    return LocalRange{a.lo < b.lo ? a.lo : b.lo, a.hi > b.hi ? a.hi : b.hi, Gcd(Gcd(a.step, b.step), apart)};
}

LocalRange ExactRange(uint32_t v) { return LocalRange{v, v, 0}; }

// The members of r below limit; false when none is.
bool KeepBelow(LocalRange &r, uint32_t limit) {
    if (r.lo >= limit) {
        return false;
    }
    if (r.hi >= limit) {
        r.hi = r.lo + (uint32_t)((uint64_t)(limit - 1 - r.lo) / r.step * r.step);  // step > 0: lo < limit <= hi
    }
    r.step = r.lo == r.hi ? 0 : r.step;
    return true;
}

bool KeepAtLeast(LocalRange &r, uint32_t limit) {
    if (r.hi < limit) {
        return false;
    }
    if (r.lo < limit) {
        r.lo += (uint32_t)(((uint64_t)(limit - r.lo) + r.step - 1) / r.step * r.step);  // at most hi, a member
    }
    r.step = r.lo == r.hi ? 0 : r.step;
    return true;
}

bool KeepOnly(LocalRange &r, uint32_t v) {
    if (v < r.lo || v > r.hi || (r.step ? (v - r.lo) % r.step : v != r.lo)) {
        return false;
    }
    r = ExactRange(v);
    return true;
}

bool KeepOthers(LocalRange &r, uint32_t v) {
    if (r.step == 0) {
        return r.lo != v;
    }
    if (r.hi == v) {
        r.hi -= r.step;
    } else if (r.lo == v) {
        r.lo += r.step;
    }
    r.step = r.lo == r.hi ? 0 : r.step;
    return true;
}

// What an integer branch of the local against the constant k tells each way.
void RefineBranch(int op, uint32_t k, LocalRange &taken, bool &takenLive, LocalRange &falls, bool &fallsLive) {
    const bool isSigned = op >= OP_LTI && op <= OP_GEI;
    if (isSigned && (taken.hi > INT32_MAX || k > INT32_MAX)) {
        return;  // the signed order is the unsigned one only for values from 0 to INT32_MAX
    }
    switch (op) {
    case OP_EQ: takenLive = KeepOnly(taken, k); fallsLive = KeepOthers(falls, k); break;
    case OP_NE: takenLive = KeepOthers(taken, k); fallsLive = KeepOnly(falls, k); break;
    case OP_LTI: case OP_LTU: takenLive = KeepBelow(taken, k); fallsLive = KeepAtLeast(falls, k); break;
    case OP_GEI: case OP_GEU: takenLive = KeepAtLeast(taken, k); fallsLive = KeepBelow(falls, k); break;
    case OP_LEI: case OP_LEU:
        if (k != UINT32_MAX) {
            takenLive = KeepBelow(taken, k + 1);
            fallsLive = KeepAtLeast(falls, k + 1);
        }
        break;
    case OP_GTI: case OP_GTU:
        if (k != UINT32_MAX) {
            takenLive = KeepAtLeast(taken, k + 1);
            fallsLive = KeepBelow(falls, k + 1);
        }
        break;
    default: break;
    }
}

// The value of a op b, for the operations an address or a counter is built of.
LocalRange RangeOf(int op, const LocalRange &a, const LocalRange &b) {
    const bool exact = b.step == 0;
    const uint64_t k = b.lo;
    switch (op) {
    case OP_ADD:
        if ((uint64_t)a.hi + b.hi <= UINT32_MAX) {
            return LocalRange{a.lo + b.lo, a.hi + b.hi, Gcd(a.step, b.step)};
        }
        break;
    case OP_SUB:
        if (exact && a.lo >= k) {
            return LocalRange{a.lo - (uint32_t)k, a.hi - (uint32_t)k, a.step};
        }
        break;
    case OP_MULI: case OP_MULU:
        if (exact && (uint64_t)a.hi * k <= UINT32_MAX) {
            return LocalRange{a.lo * (uint32_t)k, a.hi * (uint32_t)k, a.step * (uint32_t)k};
        }
        break;
    case OP_LSH:
        if (exact && k < 32 && ((uint64_t)a.hi << k) <= UINT32_MAX) {
            return LocalRange{a.lo << k, a.hi << k, a.step << k};
        }
        break;
    case OP_RSHU:
        if (exact && k < 32) {
            return LocalRange{a.lo >> k, a.hi >> k, (a.lo >> k) == (a.hi >> k) ? 0u : 1u};
        }
        break;
    case OP_BAND:
        if (exact) {
            const uint32_t hi = a.hi < k ? a.hi : (uint32_t)k;
            return LocalRange{0, hi, hi ? 1u : 0u};
        }
        break;
    case OP_MODU:
        if (exact && k) {
            return a.hi < k ? a : LocalRange{0, (uint32_t)k - 1, k > 1 ? 1u : 0u};
        }
        break;
    case OP_DIVU:
        if (exact && k) {
            return LocalRange{a.lo / (uint32_t)k, a.hi / (uint32_t)k, a.lo / k == a.hi / k ? 0u : 1u};
        }
        break;
    default: break;
    }
    return kAnyValue;
}

struct RangeSlot {
    LocalRange value;
    int32_t    offset;  // frame: the word's offset
    int8_t     local;   // the local whose value this still is, or -1
    bool       frame;   // the address of a frame word (OP_LOCAL)
};
constexpr RangeSlot kAnySlot = {kAnyValue, 0, -1, false};

// Only the integer locals a branch compares with a constant (the counters),
// and those set from them, are followed; every other local is any value.
struct BoundScratch {
    LocalRange *in;        // by block and tracked local: what flows into the block
    uint8_t    *reached;   // by block: 1 once anything flows in, 2 once worked
    uint8_t    *pending;   // by block: to be worked
    uint8_t    *quiet;     // by block: touches no counter and stores nothing but frame words
    uint8_t    *widened;   // by block and tracked local: times its bound jumped
    uint32_t    thresholds[X64_BOUND_THRESHOLDS + 1];
    int8_t      thresholdOf[X64_BOUND_THRESHOLDS + 1];  // the tracked local compared with it
    int         thresholdCount;
    int8_t      trackOf[X64_PROMOTED_MAX];  // by local: its tracked index, or -1
    int8_t      tracked[X64_BOUND_TRACKED];  // by tracked index: the local
    int         trackedCount;
};

bool DerivedStep(int op) { return op == OP_ADD || op == OP_SUB || op == OP_MULI || op == OP_MULU || op == OP_LSH; }

int BlockOf(const FlowScratch &f, int k) {
    int lo = 0, hi = f.blockCount - 1;
    while (lo < hi) {
        const int mid = (lo + hi + 1) / 2;
        if (f.blocks[mid] <= k) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    return lo;
}

// Joins state from block from into block b's in; on a way back (from >= b), a
// bound that grows on a later way in jumps to the next constant that local is
// compared with, so that loops settle in a few passes.
// hint: the constant the branch that leads here compared counter hinted with;
// its limits come first as the bound to jump to.
void FlowInto(BoundScratch &s, int from, int b, const LocalRange *state, int n, int hinted = -1, uint32_t hint = 0) {
    LocalRange *in = s.in + b * n;
    if (!s.reached[b]) {
        memcpy(in, state, n * sizeof(LocalRange));
        s.reached[b] = 1;
        s.pending[b] = 1;
        return;
    }
    for (int j = 0; j < n; j++) {
        LocalRange r = JoinRanges(in[j], state[j]);
        if (SameRange(r, in[j])) {
            continue;
        }
        if (s.reached[b] == 2 && from >= b) {  // a way back: every cycle has one
            if (r.lo < in[j].lo) {
                r.step = Gcd(r.step, r.lo);
                r.lo = 0;
            }
            if (r.hi > in[j].hi) {
                // two jumps to a limit on the way back from this local's own
                // compare, one on any other: then no limit holds it
                const bool limited = s.widened[b * n + j]++ < (j == hinted ? 2 : 1);
                uint32_t t = UINT32_MAX;
                const bool near = limited && j == hinted && hint >= r.hi;
                if (near) {
                    t = hint - 1 >= r.hi ? hint - 1 : hint;
                }
                for (int q = 0; limited && !near && q < s.thresholdCount; q++) {
                    if (s.thresholdOf[q] == j && s.thresholds[q] >= r.hi && s.thresholds[q] < t) {
                        t = s.thresholds[q];
                    }
                }
                if (t == UINT32_MAX) {
                    r = kAnyValue;  // past every limit: no bound is left to keep
                } else {
                    r.hi = r.step ? r.lo + (t - r.lo) / r.step * r.step : r.hi;
                }
            }
        }
        in[j] = r;
        s.pending[b] = 1;
    }
}

// One block from its in: the ways out flow on; bounds[] gets each counter's
// bound where an OP_LOCAL reads it. False when the block does
// something the analysis does not follow (the procedure then gets no bounds).
bool BoundBlock(const VmInstruction *records, int first, int last, const FlowScratch &f, BoundScratch &s,
                const PromotedLocal *locals, int n, int b, uint32_t floor, uint32_t *bounds) {
    const int end = f.blocks[b + 1];
    if (s.quiet[b]) {  // what flows in flows on, by the way its last record leaves
        const LocalRange *in = s.in + b * n;
        const VmInstruction &q = records[end - 1];
        if (q.op == OP_JUMP) {
            if (records[end - 2].op != OP_CONST || records[end - 2].value < first || records[end - 2].value > last) {
                return false;
            }
            FlowInto(s, b, BlockOf(f, records[end - 2].value), in, n);
            return true;
        }
        if (q.op == OP_LEAVE) {
            return true;
        }
        if (q.op < OP_MAX && vm_opInfo[q.op].branch) {
            if (q.value < first || q.value > last) {
                return false;
            }
            FlowInto(s, b, BlockOf(f, q.value), in, n);
        }
        if (end <= last) {
            FlowInto(s, b, b + 1, in, n);
        }
        return true;
    }
    LocalRange state[X64_BOUND_TRACKED];
    memcpy(state, s.in + b * n, n * sizeof(LocalRange));
    RangeSlot stack[X64_BOUND_SLOTS];
    int depth = records[f.blocks[b]].opStack / 4;
    for (int d = 0; d < depth; d++) {
        stack[d] = kAnySlot;
    }
    auto forget = [&](int j) {
        for (int d = 0; d < depth; d++) {
            if (stack[d].local == j) {
                stack[d].local = -1;
            }
        }
    };
    auto forgetAll = [&]() {
        for (int t = 0; t < n; t++) {
            state[t] = kAnyValue;
        }
        for (int d = 0; d < depth; d++) {
            stack[d].local = -1;
        }
    };
    // a store of size bytes at a frame offset: a whole store of an integer
    // local's word sets it, any other store that touches one makes it unknown
    auto frameStore = [&](int32_t offset, int size, const LocalRange &value) {
        for (int t = 0; t < n; t++) {
            const int32_t at = locals[s.tracked[t]].offset;
            if ((int64_t)offset >= at + 4 || (int64_t)offset + size <= at) {
                continue;
            }
            state[t] = offset == at && size == 4 ? value : kAnyValue;
            forget(t);
        }
    };
    for (int k = f.blocks[b]; k < end; k++) {
        const VmInstruction &q = records[k];
        if (q.op == OP_INLINE_STRNCPY) {  // in place of the call's number; the call and pop follow
            depth = q.opStack >> 2;
            if (depth >= X64_BOUND_SLOTS) {
                return false;
            }
            forgetAll();
            stack[depth++] = kAnySlot;
            continue;
        }
        // a fused group's records follow as they were
        const int op = q.op == OP_LOCAL_SELF_COPY || IsFusedUpdate(q.op) ? (int)OP_LOCAL : (int)q.op;
        depth = q.opStack >> 2;  // verified: the depth before the record, at most 63
        if (op >= OP_MAX || depth < vm_opInfo[op].pops) {
            return false;
        }
        RangeSlot *top = stack + depth - 1;
        switch (op) {
        case OP_CONST:
            stack[depth++] = RangeSlot{ExactRange((uint32_t)q.value), 0, -1, false};
            continue;
        case OP_LOCAL: {
            const int j = LocalAt(f, q.value) - 1;
            const int t = j >= 0 ? s.trackOf[j] : -1;
            const int load = k + 1 < end ? records[k + 1].op : -1;
            if (q.op == OP_LOCAL && load >= OP_LOAD1 && load <= OP_LOAD4) {  // the word read: one step
                if (t >= 0 && load == OP_LOAD4) {
                    bounds[k] = state[t].hi;
                    stack[depth] = RangeSlot{state[t], 0, (int8_t)t, false};
                } else {
                    stack[depth] = RangeSlot{load == OP_LOAD1 ? LocalRange{0, 0xFF, 1}
                                             : load == OP_LOAD2 ? LocalRange{0, 0xFFFF, 1} : kAnyValue,
                                             0, -1, false};
                }
                k++;
                continue;
            }
            stack[depth++] = RangeSlot{kAnyValue, q.value, -1, true};
            continue;
        }
        case OP_LOAD1: case OP_LOAD2: case OP_LOAD4: {
            const int j = top->frame && op == OP_LOAD4 ? LocalAt(f, top->offset) - 1 : -1;
            const int t = j >= 0 ? s.trackOf[j] : -1;
            if (t >= 0) {
                *top = RangeSlot{state[t], 0, (int8_t)t, false};
            } else {
                const LocalRange width = op == OP_LOAD1 ? LocalRange{0, 0xFF, 1}
                                         : op == OP_LOAD2 ? LocalRange{0, 0xFFFF, 1} : kAnyValue;
                *top = RangeSlot{width, 0, -1, false};
            }
            continue;
        }
        case OP_ARG:
            depth--;
            frameStore(q.value, 4, top->value);
            continue;
        case OP_STORE1: case OP_STORE2: case OP_STORE4: {
            const RangeSlot where = top[-1];
            depth -= 2;
            if (where.frame) {
                frameStore(where.offset, op == OP_STORE1 ? 1 : op == OP_STORE2 ? 2 : 4, top->value);
            } else if (!(where.value.hi < floor - 3)) {
                forgetAll();  // it may land in a frame
            }
            continue;
        }
        case OP_CALL: case OP_BLOCK_COPY:
            forgetAll();  // the callee or the copy may write any frame
            break;
        case OP_LEAVE:
            return true;
        case OP_JUMP:
            if (top->value.step != 0 || (int32_t)top->value.lo < first || (int32_t)top->value.lo > last) {
                return false;
            }
            FlowInto(s, b, BlockOf(f, (int)top->value.lo), state, n);
            return true;
        case OP_ADD: case OP_SUB: case OP_MULI: case OP_MULU: case OP_LSH: case OP_RSHU:
        case OP_BAND: case OP_MODU: case OP_DIVU:
            top[-1] = RangeSlot{RangeOf(op, top[-1].value, top->value), 0, -1, false};
            depth--;
            continue;
        default:
            break;
        }
        if (vm_opInfo[op].branch) {
            const RangeSlot a = top[-1], v = *top;
            depth -= 2;
            if (q.value < first || q.value > last) {
                return false;
            }
            LocalRange taken[X64_BOUND_TRACKED];
            memcpy(taken, state, n * sizeof(LocalRange));
            bool takenLive = true, fallsLive = true;
            int hinted = -1;
            if (op <= OP_GEU && a.local >= 0 && v.value.step == 0) {
                RefineBranch(op, v.value.lo, taken[a.local], takenLive, state[a.local], fallsLive);
                hinted = a.local;
            }
            if (takenLive) {
                FlowInto(s, b, BlockOf(f, q.value), taken, n, hinted, v.value.lo);
            }
            if (!fallsLive) {
                return true;
            }
            continue;
        }
        const int pops = vm_opInfo[op].pops, pushes = pops + vm_opInfo[op].stack / 4;
        depth -= pops;
        for (int p = 0; p < pushes; p++) {
            stack[depth++] = kAnySlot;
        }
    }
    if (end <= last) {
        FlowInto(s, b, b + 1, state, n);
    }
    return true;
}

// bounds[] (by record, UINT32_MAX where nothing is known) for the procedure at
// enter; only OP_LOCAL records that load an integer local get a bound.
void FindLocalBounds(const VmInstruction *records, int enter, const PromotedLocal *locals, const FlowScratch &f,
                     uint32_t floor, uint32_t *bounds) {
    const int first = enter + 1, last = records[enter].procEnd + 1;
    if (records[enter].flags & VM_FLAG_COMPUTED_JUMP) {
        return;
    }
    BoundScratch s;
    s.thresholdCount = 0;
    s.trackedCount = 0;
    memset(s.trackOf, -1, sizeof(s.trackOf));
    bool computed = false;
    int32_t sets[X64_BOUND_SETS];  // where an integer local is set from another plus or times a constant
    int setCount = 0;
    for (int k = first; k + 3 <= last; k++) {
        const int op = records[k].op;
        computed |= (op >= OP_LOAD1 && op <= OP_STORE4) && records[k - 1].op != OP_LOCAL;
        if (op == OP_LOCAL && records[k + 1].op == OP_LOAD4 && records[k + 2].op == OP_CONST &&
            records[k + 3].op >= OP_EQ && records[k + 3].op <= OP_GEU) {
            const int j = LocalAt(f, records[k].value) - 1;
            const uint32_t v = (uint32_t)records[k + 2].value;
            if (j >= 0 && locals[j].kind == VALUE_GPR && s.thresholdCount + 2 <= X64_BOUND_THRESHOLDS &&
                (s.trackOf[j] >= 0 || s.trackedCount < X64_BOUND_COUNTERS)) {
                if (s.trackOf[j] < 0) {
                    s.trackOf[j] = (int8_t)s.trackedCount;
                    s.tracked[s.trackedCount++] = (int8_t)j;
                }
                s.thresholdOf[s.thresholdCount] = s.thresholdOf[s.thresholdCount + 1] = s.trackOf[j];
                s.thresholds[s.thresholdCount++] = v;
                s.thresholds[s.thresholdCount++] = v - 1;
            }
        } else if (op == OP_ARG && setCount < X64_BOUND_SETS) {
            const int from = records[k - 1].op == OP_LOAD4 ? k - 2 : k - 4;
            if (from >= first && records[from].op == OP_LOCAL && records[from + 1].op == OP_LOAD4 &&
                (from == k - 2 || (records[k - 2].op == OP_CONST && DerivedStep(records[k - 1].op)))) {
                sets[setCount++] = k;
            }
        }
    }
    if (!s.thresholdCount || !computed) {
        return;  // no counter with a limit, or nothing to guard
    }
    // locals set from a counter (addresses walked by the loop) are followed
    // too; once more for ones set from those
    for (int round = 0; round < 2; round++) {
        for (int i = 0; i < setCount && s.trackedCount < X64_BOUND_TRACKED; i++) {
            const int k = sets[i], from = records[k - 1].op == OP_LOAD4 ? k - 2 : k - 4;
            const int j = LocalAt(f, records[k].value) - 1, c = LocalAt(f, records[from].value) - 1;
            if (j >= 0 && c >= 0 && s.trackOf[j] < 0 && s.trackOf[c] >= 0 && locals[j].kind == VALUE_GPR) {
                s.trackOf[j] = (int8_t)s.trackedCount;
                s.tracked[s.trackedCount++] = (int8_t)j;
            }
        }
    }
    const int tracked = s.trackedCount;
    s.in = (LocalRange *)Z_MallocGeneral(f.blockCount * tracked * (int)sizeof(LocalRange));
    s.reached = (uint8_t *)Z_MallocGeneral(f.blockCount * (3 + tracked));
    s.pending = s.reached + f.blockCount;
    s.quiet = s.pending + f.blockCount;
    s.widened = s.quiet + f.blockCount;
    for (int b = 0; b < f.blockCount; b++) {
        bool quiet = true;
        for (int k = f.blocks[b]; quiet && k < f.blocks[b + 1]; k++) {
            const VmInstruction &q = records[k];
            if (q.op == OP_LOCAL || q.op == OP_ARG || q.op == OP_LOCAL_SELF_COPY || IsFusedUpdate(q.op)) {
                // a followed local's word, or bytes of it: the words of bytes v and v + 3
                const int32_t v = q.value;
                const int first = v >= 0 && v / 4 < f.words ? f.localOf[v / 4] : 0;
                const int second = v >= 0 && (v + 3) / 4 < f.words ? f.localOf[(v + 3) / 4] : 0;
                quiet = !(first && s.trackOf[first - 1] >= 0) && !(second && s.trackOf[second - 1] >= 0);
            } else if (q.op >= OP_STORE1 && q.op <= OP_STORE4) {
                quiet = false;  // a computed store may land in a frame; a frame store was named above
            } else {
                quiet = q.op != OP_CALL && q.op != OP_BLOCK_COPY && q.op != OP_INLINE_STRNCPY;
            }
        }
        s.quiet[b] = quiet;
    }
    LocalRange entry[X64_BOUND_TRACKED];
    for (int t = 0; t < tracked; t++) {
        entry[t] = kAnyValue;
    }
    FlowInto(s, -1, 0, entry, tracked);
    bool settled = false, followed = true;
    for (int pass = 0; pass < X64_BOUND_PASSES && followed && !settled; pass++) {
        settled = true;
        for (int b = 0; b < f.blockCount && followed; b++) {
            if (!s.pending[b]) {
                continue;
            }
            s.pending[b] = 0;
            s.reached[b] = 2;
            settled = false;
            followed = BoundBlock(records, first, last, f, s, locals, tracked, b, floor, bounds);
        }
    }
    if (!settled || !followed) {
        for (int k = first; k <= last; k++) {
            bounds[k] = UINT32_MAX;
        }
    }
    Z_Free(s.reached);
    Z_Free(s.in);
}

// The promoted locals of every procedure and the stub tables; none when the
// program stack has no floor above the data to tell its stores apart.
void PreparePromotion(X64Compiler &c) {
    if (c.stackFloor < 4) {
        return;
    }
    int procedures = 0, accesses = 0, frameUses = 0, largestFrame = 0;
    for (int i = 0; i < c.count; i++) {
        int op = c.records[i].op;
        if (op == OP_ENTER) {
            procedures++;
            largestFrame = c.records[i].value > largestFrame ? c.records[i].value : largestFrame;
        }
        accesses += op >= OP_LOAD1 && op <= OP_STORE4;
        frameUses += op == OP_LOCAL || op == OP_ARG || (op >= OP_LOCAL_ADD_CONST && op <= OP_LOCAL_BOR_CONST);
    }
    if (procedures == 0) {
        return;
    }
    int capacity = frameUses < X64_PROMOTED_MAX * procedures ? frameUses : X64_PROMOTED_MAX * procedures;
    ProcedureLocals *table = (ProcedureLocals *)Z_MallocGeneral(procedures * (int)sizeof(ProcedureLocals));
    PromotedLocal *all = (PromotedLocal *)Z_MallocGeneral((capacity + X64_PROMOTED_MAX) * (int)sizeof(PromotedLocal));
    PromotionScratch scratch;
    const int words = (largestFrame + 20) / 4 + 1;  // the largest store window
    scratch.words = (WordUses *)Z_MallocGeneral(words * (int)sizeof(WordUses));
    scratch.touched = (int32_t *)Z_MallocGeneral((words + 1) * 4);
    scratch.loops = (int32_t *)Z_MallocGeneral((c.count + 1) * 4);
    FlowScratch flow;
    flow.records = (FlowRecord *)Z_MallocGeneral((c.count + 1) * (int)sizeof(FlowRecord));
    flow.seen = (uint32_t *)Z_MallocGeneral((c.count + 1) * 4);
    flow.blocks = (int32_t *)Z_MallocGeneral((c.count + 2) * 4);
    flow.targets = (int32_t *)Z_MallocGeneral((c.count + 1) * 4);
    flow.localOf = (uint8_t *)Z_MallocGeneral(words);
    flow.words = words;
    uint16_t *live = (uint16_t *)Z_MallocGeneral((c.count + 1) * 2);
    c.procedureAt = (int32_t *)Z_MallocGeneral(c.count * 4);
    c.staleWords = (uint16_t *)Z_MallocGeneral((c.count + 1) * 2);
    c.dirtyWords = (uint16_t *)Z_MallocGeneral((c.count + 1) * 2);
    c.edgeWords = (uint16_t *)Z_MallocGeneral((c.count + 1) * 2);
    c.registerOnly = (uint8_t *)Z_MallocGeneral(c.count + 1);
    if (c.guarded) {
        c.localBounds = (uint32_t *)Z_MallocGeneral((c.count + 1) * 4);
        memset(c.localBounds, 0xFF, (c.count + 1) * 4);
    }
    int used = 0, p = 0, maps = 0;
    for (int i = 0; i < c.count; i++) {
        if (c.records[i].op != OP_ENTER) {
            continue;
        }
        c.procedureAt[i] = p;
        int n = used <= capacity ? ChooseProcedureLocals(c.records, c.count, i, scratch, all + used) : 0;
        table[p++] = ProcedureLocals{used, n, n ? maps++ : 0, 0};
        for (int j = 0; j < n; j++) {
            table[p - 1].words |= 1ull << ((all[used + j].offset >> 2) & 63);
        }
        if (n) {
            PrepareFlow(c.records, i, all + used, n, flow);
            FindLiveWords(c.records, i, n, flow, live);
            FindWordStates(c.records, c.count, i, all + used, n, flow, live, c.staleWords, c.dirtyWords,
                           c.edgeWords, c.registerOnly);
            if (c.localBounds) {
                FindLocalBounds(c.records, i, all + used, flow, (uint32_t)c.stackFloor, c.localBounds);
            }
            EndFlow(all + used, n, flow);
        }
        used += n;
    }
    Z_Free(flow.localOf);
    Z_Free(flow.targets);
    Z_Free(flow.blocks);
    Z_Free(flow.seen);
    Z_Free(flow.records);
    Z_Free(scratch.loops);
    Z_Free(scratch.touched);
    Z_Free(scratch.words);
    c.localMaps = (uint8_t *)Z_MallocGeneral(maps * X64_LOCAL_MAP + 1);
    for (int q = 0; q < procedures; q++) {
        for (int j = 0; j < table[q].count; j++) {
            const int32_t offset = all[table[q].first + j].offset;
            if (offset < 4 * X64_LOCAL_MAP) {
                c.localMaps[table[q].map * X64_LOCAL_MAP + offset / 4] = (uint8_t)(1 + j);
            }
        }
    }
    c.procedures = table;
    c.promotedAll = all;
    c.liveWords = live;
    c.stubCapacity = accesses;  // one stub at most for each data access
    c.stubOffsets = (int32_t *)Z_MallocGeneral((accesses + 1) * 4);
    c.stubReturns = (int32_t *)Z_MallocGeneral((accesses + 1) * 4);
    c.stubStores = (int32_t *)Z_MallocGeneral((accesses + 1) * 4);
    c.stubStoreLengths = (int32_t *)Z_MallocGeneral((accesses + 1) * 4);
    c.stubMasks = (uint16_t *)Z_MallocGeneral((accesses + 1) * 2);
    c.directEntries = (int32_t *)Z_MallocGeneral(procedures * 4);
}

// AVX, with the system saving the xmm and ymm state.
bool FindAvx() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & (1u << 27)) || !(c & (1u << 28))) {
        return false;  // OSXSAVE, AVX
    }
    unsigned low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (low & 6) == 6;
}

// The widest sign-extending copy of system-call arguments the CPU (and for
// ymm the system, which must save the upper halves) supports.
int FindArgumentCopy() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & (1u << 19))) {
        return VM_X64_COPY_WORDS;
    }
    if (FindAvx() && __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 5))) {
        return VM_X64_COPY_QUADS;  // AVX2
    }
    return VM_X64_COPY_PAIRS;  // SSE4.1
}

bool HostHasAvx() {
    static const bool avx = FindAvx();
    return avx;
}

int HostArgumentCopy() {
    static const int copy = FindArgumentCopy();  // cpuid is slow under a hypervisor
    return copy;
}

void FreePromotion(X64Compiler &c) {
    if (c.pool) {
        Z_Free(c.pool);
        c.pool = nullptr;
    }
    if (c.consumers) {
        Z_Free(c.consumers);
        c.consumers = nullptr;
    }
    if (c.procedures) {
        Z_Free(c.localMaps);
        Z_Free(c.directEntries);
        Z_Free(c.procedureAt);
        Z_Free(c.stubMasks);
        Z_Free(c.stubStoreLengths);
        Z_Free(c.stubStores);
        if (c.localBounds) {
            Z_Free(c.localBounds);
        }
        Z_Free(c.registerOnly);
        Z_Free(c.edgeWords);
        Z_Free(c.dirtyWords);
        Z_Free(c.staleWords);
        Z_Free(c.liveWords);
        Z_Free(c.stubReturns);
        Z_Free(c.stubOffsets);
        Z_Free((void *)c.promotedAll);
        Z_Free((void *)c.procedures);
        c.procedures = nullptr;
    }
}

}  // namespace

int vm_x64ArgumentCopy = -1;
int vm_x64ThreeOperand = -1;

bool VM_CompileX86(VirtualMachine *vm, const VmHeader *header) {
    int count = header->instructionCount;
    const uint8_t *code = (const uint8_t *)header + header->codeOffset;
    // VM_LoadInstructions writes every record: only the slack is cleared
    VmInstruction *records =
        (VmInstruction *)Z_TagMalloc(count * (int)sizeof(VmInstruction) + VM_INSTRUCTION_SLACK, TAG_GENERAL);
    memset(records + count, 0, VM_INSTRUCTION_SLACK);
    int32_t *offsets = (int32_t *)Z_MallocGeneral(count * 4);

    const char *error = VM_LoadInstructions(code, header->codeLength, count, records);
    if (!error) {
        error = VM_CheckInstructions(records, count, vm->jumpTargets, vm->numJumpTargets,
                                     vm->dataLength);
    }
    if (!error) {
        VM_PatchKnownModules(vm, records);
        if (!FindProcedureEnds(records, count)) {
            error = "missing proc end";
        }
        MarkLoopHeads(records, count);
    }
    if (error) {
        Com_Print("VM_CompileX86 error: %s\n", error);
        Z_Free(offsets);
        Z_Free(records);
        return false;
    }
    FusePatterns(records, count);

    X64Compiler c = {};
    c.vm = vm;
    c.records = records;
    c.offsets = offsets;
    c.count = count;
    for (int i = 0; i < count; i++) {
        c.poolCapacity += records[i].op == OP_CONST;  // each makes at most one float constant
    }
    c.pool = (int32_t *)Z_MallocGeneral((c.poolCapacity + 1) * 4);
    c.consumers = (uint8_t *)Z_MallocGeneral((count + 1) * X64_CONSUMER_KEYS);
    c.rtChecks = RunTimeChecks();
    c.stackFloor = (c.rtChecks & VM_RTCHECK_PSTACK) ? VM_StackLimit(vm) : 0;
    c.maskData = !(c.rtChecks & VM_RTCHECK_DATA) || vm->forceDataMask;
    c.flatCalls = CallsLeaveNoSlots(records, count);
    c.argumentCopy = vm_x64ArgumentCopy >= 0 ? vm_x64ArgumentCopy : HostArgumentCopy();
    c.threeOperand = vm_x64ThreeOperand >= 0 ? vm_x64ThreeOperand : HostHasAvx();
    GuardedCode *guard = c.maskData || !vm->dataReservation ? nullptr : FreeGuardedEntry();
    c.guarded = guard && Sys_SetAccessFaultHandler(VM_X64_DataFault);
    PreparePromotion(c);  // after guarded: the locals' bounds serve only the reservation

    uint8_t *buffer = nullptr;
    size_t bufferSize = 0;
    for (int pass = 0; pass < X64_PASSES; pass++) {
        if (pass == X64_PASSES - 1) {
            bufferSize = (size_t)c.codeLength + (size_t)count * 8;
            buffer = VM_AllocateCodeBuffer(bufferSize);
            if (!buffer) {
                FreePromotion(c);
                Z_Free(offsets);
                Z_Free(records);
                Com_Error(ERROR_FATAL, "VM_CompileX86: VirtualAlloc failed");
            }
            c.out = buffer;
            c.codeBase = buffer;
        }
        int measured = c.codeLength;
        EmitProgram(c);
        if (c.badHexChar || c.dropText || (c.out && c.pc != measured)) {
            char bad = c.badHexChar;
            const char *text = c.dropText ? c.dropText : "code size changed between passes";
            if (buffer) {
                VM_ReleaseCodeBuffer(buffer, bufferSize);
            }
            FreePromotion(c);
            Z_Free(offsets);
            Z_Free(records);
            if (bad) {
                Com_Error(ERROR_DROP, "Hex: bad char '%c'", bad);
            }
            Com_Error(ERROR_DROP, "VM_CompileX86 error: %s\n", text);
        }
        c.codeLength = c.pc;
    }

    uint64_t *table = (uint64_t *)(buffer + c.codeLength);
    uint64_t badLocation = (uint64_t)(uintptr_t)(buffer + c.routines[ROUTINE_ERROR_BAD_LOCATION]);
    for (int i = 0; i < count; i++) {
        table[i] = (records[i].flags & VM_FLAG_JUMP_TARGET)
                       ? (uint64_t)(uintptr_t)(buffer + offsets[i])
                       : badLocation;
    }
    FreePromotion(c);
    Z_Free(offsets);
    Z_Free(records);

    if (!Sys_MakeCodeExecutable(buffer, bufferSize)) {
        VM_ReleaseCodeBuffer(buffer, bufferSize);
        Com_Print("^3VM_CompileX86: VirtualProtect failed\n");
        return false;
    }
    if (c.guarded) {
        guard->faultLow = (uintptr_t)vm->dataReservation + vm->dataCommitted;
        guard->faultHigh = (uintptr_t)vm->dataReservation + vm->dataReserved;
        guard->resume = (uintptr_t)(buffer + c.routines[ROUTINE_ERROR_DATA]);
        guard->codeEnd = (uintptr_t)(buffer + c.routines[ROUTINE_CALL]);
        guard->codeStart = (uintptr_t)buffer;  // last: the entry is live from here
    }
    vm->codeBase = buffer;
    vm->codeLength = c.codeLength;
    vm->codeSize = (int32_t)bufferSize;
    vm->destroy = VM_DestroyCompiled;
    Com_Print("VM file %s compiled to %i bytes of code\n", vm->name, c.codeLength);
    return true;
}

int32_t VM_CallCompiled(VirtualMachine *vm, int count, const int32_t *arguments) {
    alignas(16) int32_t opStack[VM_X64_OPSTACK_SLOTS];
    opStack[0] = 0;
    opStack[1] = 0;

    int32_t savedProgramStack = vm->programStack;
    int32_t *savedOpStackTop = vm->opStackTop;
    constexpr int frameSize = 24;  // return marker, reserved word, call number and 3 arguments
    int32_t programStack = savedProgramStack - frameSize;
    // a call nested through a system call builds its frame below the caller's,
    // which may lie at the region's start; and each nesting level costs host stack
    if (programStack < 0 || (uint32_t)programStack > vm->dataMask + 1 - frameSize ||
        vm->callLevel > VM_MAX_CALL_LEVEL) {
        Com_Error(ERROR_DROP, "%s", x64ErrorTexts[ROUTINE_ERROR_PSTACK - ROUTINE_FIRST_ERROR]);
    }
    int32_t frame[frameSize / 4] = {-1, 0};
    if (count > frameSize / 4 - 2) {
        count = frameSize / 4 - 2;
    }
    for (int i = 0; i < count; i++) {
        frame[2 + i] = arguments[i];
    }
    memcpy(vm->dataBase + programStack, frame, sizeof(frame));

    vm->programStack = programStack;
    vm->opStack = opStack;
    vm->opStackTop = opStack + VM_X64_OPSTACK_SLOTS - 1;
    const uintptr_t savedHostLimit = VM_BeginHostStack((uintptr_t)__builtin_frame_address(0));
    ((void (*)(void))(void *)vm->codeBase)();
    vm_hostStackLimit = savedHostLimit;
    if (vm->opStack != opStack + 1) {
        Com_Error(ERROR_DROP, "opStack corrupted in compiled code");
    }
    vm->programStack = savedProgramStack;
    vm->opStackTop = savedOpStackTop;
    return opStack[1];
}
