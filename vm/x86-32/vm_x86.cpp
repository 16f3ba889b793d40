// IA-32 native compiler of bytecode, used by the 32-bit program in place of the
// x86-64 one: template code per instruction with a one-instruction peephole,
// constant folding, a few fused patterns and shared routines after the code.
// Floating point is SSE or x87, chosen from the CPU features at compile time.
//
// [SECTION] state and emission
// [SECTION] peephole steps
// [SECTION] instructions
// [SECTION] constant folding
// [SECTION] shared routines and run-time helpers
// [SECTION] compiling and calling
#include <cstring>
#include <initializer_list>

#include "core/core.h"
#include "core/sys.h"
#include "vm/vm_local.h"

static_assert(sizeof(void *) == 4, "the IA-32 compiler is built only into 32-bit programs");

// Tests force the CPU feature set (CPU_* bits) so that the SSE, x87 and no-CMOV
// paths all run on one machine; -1 uses what the CPU reports.
int vm_x86ForcedFeatures = -1;

namespace {

// ===========================================================================
// [SECTION] state and emission
// ===========================================================================

enum LastCommand {
    LAST_NONE = 0,
    LAST_STORE_EAX = 1,    // mov [edi], eax (2 bytes)
    LAST_STORE_CONST = 2,  // mov dword [edi], imm32 (6 bytes)
    LAST_EAX_IS_TOP = 4,   // eax holds the top (after a folded system call)
    LAST_POP4 = 5,         // sub edi, 4 (3 bytes)
    LAST_POP8 = 6,         // sub edi, 8
    LAST_POP12 = 7,        // sub edi, 12
    LAST_FSTP = 9,         // fstp dword [edi] (2 bytes): st(0) still holds the top
    LAST_MOVSS = 10,       // movss [edi], xmm0 (4 bytes): xmm0 still holds the top
};

// Opcodes of the fusion pass, written into the first record of their group.
enum : uint8_t {
    OP_LOCAL_SELF_COPY = 61,
    OP_LOCAL_ADD_CONST = 62,
    OP_LOCAL_SUB_CONST = 63,
    OP_LOCAL_BAND_CONST = 64,
    OP_LOCAL_BOR_CONST = 65,
    OP_INLINE_STRNCPY = 66,
};

// Bits of VmInstruction::spare in this compiler.
enum : uint8_t {
    SPARE_NO_LABEL_STATES = 1,  // OP_ENTER: a computed jump; its labels keep no registers
    SPARE_FLOAT_WORD = 2,       // OP_ARG: the frame word it writes is read as a float
    SPARE_FLOAT_LOAD = 4,       // OP_LOAD4: the value it loads is used as a float
    SPARE_DIRECT_ENTRY = 8,     // OP_ENTER: direct calls enter past the operand-stack test
    SPARE_ARGUMENT_EAX = 16,    // OP_ENTER (direct entry): its first argument word arrives in eax too
};

constexpr int kPoolWords = 128;

enum Routine {
    R_ENTRY,       // the code of instruction 0
    R_CALL,        // call through the pointer table, or on to a system call
    R_SYSCALL,     // system-call thunk, eax = number; the result in eax
    R_FTOL,        // x87 float to integer, truncating
    R_BLOCK_COPY,  // ecx = byte count
    R_STRNCPY,     // bounded string copy of system call 102, eax = count
    R_ERR_PSTACK,
    R_ERR_OPSTACK,
    R_ERR_BAD_JUMP,
    R_ERR_OUTSIDE,
    R_ERR_DATA,
    R_COUNT
};

struct X86Compiler {
    uint8_t *buffer;  // none during the sizing passes
    int length;
    int capacity;
    int *offsets;  // code offset of every instruction
    int *directEntry;  // per OP_ENTER with SPARE_DIRECT_ENTRY: where direct calls enter
    int routine[R_COUNT];
    LastCommand last;
    int lastConst;   // the constant of LAST_STORE_CONST
    int previousOp;
    int ip;          // the instruction being compiled
    int procStart;   // first index a computed jump may reach: the procedure's, or the run's
    int procLength;  // outside procedures
    bool stringCopyChecked;  // system call 102 inline tests its ranges (else masks them)
    uint8_t *table;  // the instruction pointer table (writing pass)
    VirtualMachine *vm;
    VmInstruction *ins;
    int count;
    bool sse;
    bool cmov;
    int rtChecks;
    bool resultInEax;  // a procedure call just returned: eax is the new top, not yet pushed
    int pass;          // 0 to 2 size the code, 3 writes it
    int pool[kPoolWords];   // float constants the cached forms load from after the routines
    int poolCount;
    int poolStart;     // where the previous pass put them
    int *labelIndex;   // per record: its entry in labels, or -1
    struct LabelInfo *labels;  // none: every label starts with no frame words in registers
};
X86Compiler x86;

// Words the generated code reaches by absolute address.
struct X86Globals {
    uint16_t controlWords[2];  // saved word, then round-toward-zero 0x0F7F
    void (*errors[5])();       // bad jump, outside, program stack, operand stack, data
    void (*blockCopy)(uint32_t dst, uint32_t src, uint32_t count);
    void (*stringCopy)(uint32_t dst, uint32_t src, uint32_t count, uint32_t checked);
};
X86Globals x86Globals;
VirtualMachine *x86Running;  // the module whose compiled code runs now

// The first bytes of every procedure's code, sub esi, imm32: no other jump
// target's code starts with them, so the call routine can tell a procedure
// entry from any other marked record.
constexpr uint16_t X86_ENTER_PREFIX = 0xEE81;

constexpr int kHostTestedFrame = 16;  // smaller frames test the host stack at entry

[[noreturn, gnu::noinline, gnu::cold]] void CodeOverrun() {
    Com_Error(ERROR_FATAL, "VM_CompileX86: code grew past its sized length");
}

// Every emission ends the last command: only code emitted last can be taken back.
// Inline: it runs for nearly every byte of every pass.
[[gnu::always_inline]] inline void Emit1(int b) {
    x86.last = LAST_NONE;
    if (x86.buffer) {
        if (x86.length >= x86.capacity)
            CodeOverrun();
        x86.buffer[x86.length] = (uint8_t)b;
    }
    x86.length++;
}

void Emit4(uint32_t v) {
    x86.last = LAST_NONE;
    if (x86.buffer) {
        if (x86.length + 4 > x86.capacity)
            CodeOverrun();
        memcpy(x86.buffer + x86.length, &v, 4);  // little-endian
    }
    x86.length += 4;
}

constexpr int HexDigit(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

struct HexValues {
    uint8_t of[256];
    constexpr HexValues() : of() {
        for (int c = 0; c < 256; c++)
            of[c] = (uint8_t)HexDigit((char)c);
    }
};
constexpr HexValues kHexValues;
constexpr const uint8_t *kHexValue = kHexValues.of;

// Machine code as hexadecimal text: "8B 07". Every pass parses every
// template, so this is Emit1 without a call per byte.
void EmitHex(const char *text) {
    x86.last = LAST_NONE;
    uint8_t *const buffer = x86.buffer;
    int length = x86.length;
    for (; *text; text++) {
        if (*text == ' ')
            continue;
        const int b = kHexValue[(uint8_t)text[0]] << 4 | kHexValue[(uint8_t)text[1]];
        if (buffer) {
            if (length >= x86.capacity)
                CodeOverrun();
            buffer[length] = (uint8_t)b;
        }
        length++;
        text++;
    }
    x86.length = length;
}

uint32_t Address(const void *p) { return (uint32_t)(uintptr_t)p; }

void EmitRel32(int target) { Emit4((uint32_t)(target - (x86.length + 4))); }

void EmitCallRoutine(Routine r) {
    Emit1(0xE8);
    EmitRel32(x86.routine[r]);
}

void EmitJccRoutine(const char *jcc, Routine r) {  // jcc = the 0F 8x pair
    EmitHex(jcc);
    EmitRel32(x86.routine[r]);
}

void JumpSite(int target, bool cached);
void EmitSlowPaths();

void EmitJccInstruction(const char *jcc, int target) {
    JumpSite(target, false);
    EmitHex(jcc);
    EmitRel32(x86.offsets[target]);
}

bool Fits8(int v) { return v >= -128 && v <= 127; }

// "op r/m32, imm": 8-bit immediate form when it fits.
void EmitImmediateOp(const char *op8, const char *op32, int v, bool signedSmall = true) {
    if (signedSmall ? Fits8(v) : (v >= 0 && v <= 127)) {
        EmitHex(op8);
        Emit1(v & 0xFF);
    } else {
        EmitHex(op32);
        Emit4((uint32_t)v);
    }
}

// [ebp+n] with an 8-bit displacement for 0..127.
void EmitEbpOperand(int modrm8, int n) {
    if ((unsigned)n <= 127) {
        Emit1(modrm8);
        Emit1(n);
    } else {
        Emit1(modrm8 + 0x40);
        Emit4((uint32_t)n);
    }
}

void TakeBack(int bytes) {
    x86.length -= bytes;
    if (x86.offsets[x86.ip] > x86.length)
        x86.offsets[x86.ip] = x86.length;
    x86.last = LAST_NONE;
}

bool NextIsJumpTarget() {
    return x86.ip + 1 < x86.count && (x86.ins[x86.ip + 1].flags & VM_FLAG_JUMP_TARGET);
}

int NextOp() { return x86.ip + 1 < x86.count ? x86.ins[x86.ip + 1].op : (int)OP_UNDEF; }

// ===========================================================================
// [SECTION] peephole steps
// ===========================================================================

void LoadEax() {
    switch (x86.last) {
    case LAST_STORE_EAX:
        TakeBack(2);
        return;
    case LAST_EAX_IS_TOP:
        return;
    case LAST_STORE_CONST:
        TakeBack(6);
        if (x86.lastConst == 0)
            EmitHex("31 C0");
        else {
            Emit1(0xB8);
            Emit4((uint32_t)x86.lastConst);
        }
        return;
    default:
        EmitHex("8B 07");  // mov eax, [edi]
        return;
    }
}

void LoadEcx() {
    switch (x86.last) {
    case LAST_STORE_EAX:
        TakeBack(2);
        EmitHex("89 C1");  // mov ecx, eax
        return;
    case LAST_EAX_IS_TOP:
        EmitHex("89 C1");
        return;
    case LAST_STORE_CONST:
        TakeBack(6);
        Emit1(0xB9);
        Emit4((uint32_t)x86.lastConst);
        return;
    default:
        EmitHex("8B 0F");  // mov ecx, [edi]
        return;
    }
}

void StoreEax() {
    EmitHex("89 07");
    x86.last = LAST_STORE_EAX;
}

void PushOpStack() {
    switch (x86.last) {
    case LAST_POP4:
        TakeBack(3);
        return;
    case LAST_POP8:
        TakeBack(3);
        EmitHex("83 EF 04");
        x86.last = LAST_POP4;
        return;
    case LAST_POP12:
        TakeBack(3);
        EmitHex("83 EF 08");
        x86.last = LAST_POP8;
        return;
    default:
        EmitHex("83 C7 04");  // add edi, 4
        x86.last = LAST_NONE;
        return;
    }
}

void Pop1() {
    EmitHex("83 EF 04");
    x86.last = LAST_POP4;
}

void Pop2() {
    EmitHex("83 EF 08");
    x86.last = LAST_POP8;
}

// x87: the value is always reloaded, never taken from st(0) after its store:
// st(0) holds it unrounded (an exact integer after fild, extended precision
// after arithmetic), and every back end must see the single-precision value.
void LoadFloat() {
    if (x86.sse) {
        if (x86.last == LAST_MOVSS)
            TakeBack(4);
        else
            EmitHex("F3 0F 10 07");  // movss xmm0, [edi]
    } else {
        EmitHex("D9 07");  // fld dword [edi]
    }
    x86.last = LAST_NONE;
}

void StoreFloat() {
    if (x86.sse) {
        EmitHex("F3 0F 11 07");
        x86.last = LAST_MOVSS;
    } else {
        EmitHex("D9 1F");
        x86.last = LAST_FSTP;
    }
}

// The start address of an access of size bytes in eax (reg 0) or ecx (reg 1).
// Range-checked with check bit 8; masked into the region without it (or for the
// one known build that needs masking), so no access ever leaves the region and
// its guard bytes.
void DataCheck(int reg, int size) {
    const uint32_t mask = x86.vm->dataMask;
    if (x86.vm->forceDataMask || !(x86.rtChecks & 8)) {
        if (reg == 0) {
            Emit1(0x25);
        } else {
            EmitHex("81 E1");
        }
        Emit4(mask);
        return;
    }
    if (reg == 0)
        Emit1(0x3D);
    else
        EmitHex("81 F9");
    Emit4(mask - (uint32_t)size + 1);
    EmitJccRoutine("0F 87", R_ERR_DATA);
}

// ===========================================================================
// [SECTION] instructions
// ===========================================================================

const char *IntJcc(int op) {
    switch (op) {
    case OP_EQ: return "0F 84";
    case OP_NE: return "0F 85";
    case OP_LTI: return "0F 8C";
    case OP_LEI: return "0F 8E";
    case OP_GTI: return "0F 8F";
    case OP_GEI: return "0F 8D";
    case OP_LTU: return "0F 82";
    case OP_LEU: return "0F 86";
    case OP_GTU: return "0F 87";
    default: return "0F 83";  // OP_GEU
    }
}

// Flags of a flag-setting float compare "first vs second": an unordered pair sets
// ZF, PF and CF. So that a NaN takes OP_EQF and no other test, "less" tests compare
// the operands the other way round and use the "above" forms.
bool FloatSwapOperands(int op) { return op == OP_LTF || op == OP_LEF; }

const char *FloatJcc(int op) {
    switch (op) {
    case OP_EQF: return "0F 84";
    case OP_NEF: return "0F 85";
    case OP_LTF:
    case OP_GTF: return "0F 87";
    default: return "0F 83";  // OP_LEF, OP_GEF
    }
}

// Through the FPU status word, after fcomp of a (st0) with b: C0 = ah bit 0 (less),
// C2 = bit 2 (unordered), C3 = bit 6 (equal); an unordered pair sets all three.
void EmitFloatCompareX87(int op, int target) {
    switch (op) {
    case OP_EQF:
        EmitHex("80 E4 40");
        EmitJccInstruction("0F 85", target);
        break;
    case OP_NEF:
        EmitHex("80 E4 40");
        EmitJccInstruction("0F 84", target);
        break;
    case OP_LTF:  // less and ordered
        EmitHex("80 E4 05 80 FC 01");
        EmitJccInstruction("0F 84", target);
        break;
    case OP_LEF:  // less or equal, and ordered
        EmitHex("80 E4 45 74 09 80 FC 45");
        EmitJccInstruction("0F 85", target);
        break;
    case OP_GTF:
        EmitHex("80 E4 41");
        EmitJccInstruction("0F 84", target);
        break;
    default:  // OP_GEF
        EmitHex("80 E4 01");
        EmitJccInstruction("0F 84", target);
        break;
    }
}

// The tests that guard the host are emitted whatever vm_rtChecks says: the
// frame never starts below the region (bit 1 raises that floor to
// stackBottom), the host stack and the operand stack stay in their budgets.
void EmitOperandStackTest(const VmInstruction &in);

void EmitEnterTests(const VmInstruction &in, bool operandStack) {
    EmitHex("81 EE");  // sub esi, imm32: always the long form, the procedure mark
    Emit4((uint32_t)in.value);
    x86.procStart = x86.ip + 1;
    x86.procLength = in.procEnd - x86.ip;
    EmitHex("81 FE");  // cmp esi, floor; jl
    Emit4((uint32_t)((x86.rtChecks & 1) ? VM_StackLimit(x86.vm) : 0));
    EmitJccRoutine("0F 8C", R_ERR_PSTACK);
    // A level costs the host at most 16 bytes (a computed call's). With bit 1
    // the program stack spans 0x18000 bytes, so frames of 16 bytes or more
    // bound those levels to 96 KB of host stack a module: they skip its test.
    if (!(x86.rtChecks & 1) || in.value < kHostTestedFrame) {
        EmitHex("3B 25");  // cmp esp, [host stack limit]; jb
        Emit4(Address(&vm_hostStackLimit));
        EmitJccRoutine("0F 82", R_ERR_PSTACK);
    }
    if (operandStack)
        EmitOperandStackTest(in);
    EmitHex("8D 2C 33");  // lea ebp, [ebx+esi]
    x86.last = LAST_NONE;
}

void EmitOperandStackTest(const VmInstruction &in) {
    const int d = in.opStack;
    if (d < 128)
        EmitHex("8D 47"), Emit1(d);
    else
        EmitHex("8D 87"), Emit4((uint32_t)d);
    EmitHex("3B 05");  // cmp eax, [opStackTop]
    Emit4(Address(&x86.vm->opStackTop));
    EmitJccRoutine("0F 87", R_ERR_OPSTACK);
}

// The table's entry tests the operand stack; where direct calls may skip
// that, they enter at a second sub esi past it.
void EmitEnter(const VmInstruction &in) {
    if (!(in.spare & SPARE_DIRECT_ENTRY)) {
        EmitEnterTests(in, true);
        return;
    }
    EmitHex("81 EE");  // the procedure mark
    Emit4((uint32_t)in.value);
    EmitOperandStackTest(in);
    if (in.spare & SPARE_ARGUMENT_EAX) {
        // mov eax, [ebx+esi+frame+8]: the caller's word, inside its frame
        const int at = in.value + 8;
        if (at <= 127)
            EmitHex("8B 44 33"), Emit1(at);
        else
            EmitHex("8B 84 33"), Emit4((uint32_t)at);
    }
    EmitHex("EB 06");  // jmp past the direct entry's sub esi
    x86.directEntry[x86.ip] = x86.length;
    EmitEnterTests(in, false);
}

// Outside procedures a computed jump may reach only the run it is in.
void EnterOutsideRun(int first) {
    x86.procStart = first;
    x86.procLength = VM_OutsideRunEnd(x86.ins, x86.count, first) - first + 1;
}

// Only inside the current procedure (or run), whatever vm_rtChecks says: the
// body of another one would run with this frame.
void EmitJump() {
    if (x86.procStart > 0 && x86.ins[x86.procStart - 1].op == OP_ENTER)
        x86.ins[x86.procStart - 1].spare |= SPARE_NO_LABEL_STATES;
    LoadEax();
    Pop1();
    EmitHex("89 C2 81 EA");  // mov edx, eax; sub edx, first
    Emit4((uint32_t)x86.procStart);
    EmitHex("81 FA");  // cmp edx, length; jae
    Emit4((uint32_t)x86.procLength);
    EmitJccRoutine("0F 83", R_ERR_BAD_JUMP);
    EmitHex("FF 24 85");  // jmp [eax*4 + table]
    Emit4(Address(x86.table));
    EmitSlowPaths();
    x86.last = LAST_NONE;
}

void EmitFloatBranch(int op, int target) {
    if (x86.cmov) {
        LoadFloat();
        if (x86.sse) {
            EmitHex("F3 0F 10 4F FC");  // movss xmm1, [edi-4]: a; xmm0 = b
            Pop2();
            EmitHex(FloatSwapOperands(op) ? "0F 2F C1" : "0F 2F C8");
        } else {
            Pop2();
            EmitHex("D9 47 04");  // fld a: st0 = a, st1 = b
            if (FloatSwapOperands(op))
                EmitHex("D9 C9");  // fxch
            EmitHex("DF E9 DD D8");  // fucomip st0, st1; fstp st0
        }
        EmitJccInstruction(FloatJcc(op), target);
    } else {
        Pop2();
        EmitHex("D9 47 04 D8 5F 08 DF E0");  // fld a; fcomp b; fnstsw ax
        EmitFloatCompareX87(op, target);
    }
    x86.last = LAST_NONE;
}

void EmitLoad(int op) {
    const int size = op == OP_LOAD1 ? 1 : op == OP_LOAD2 ? 2 : 4;
    const int next = NextOp();
    const bool sex = !NextIsJumpTarget() &&
                     ((op == OP_LOAD1 && next == OP_SEX8) || (op == OP_LOAD2 && next == OP_SEX16));
    int reg;
    if (x86.last == LAST_STORE_EAX) {
        TakeBack(2);
        reg = 0;
    } else {
        LoadEcx();
        reg = 1;
    }
    DataCheck(reg, size);
    const char *sib = reg == 0 ? "04 03" : "04 0B";  // [ebx+eax] / [ebx+ecx]
    if (size == 4)
        Emit1(0x8B);
    else if (size == 2)
        EmitHex(sex ? "0F BF" : "0F B7");
    else
        EmitHex(sex ? "0F BE" : "0F B6");
    EmitHex(sib);
    if (sex)
        x86.ip++;
    StoreEax();
}

void EmitStore(int op) {
    const int size = op == OP_STORE1 ? 1 : op == OP_STORE2 ? 2 : 4;
    LoadEax();
    EmitHex("8B 4F FC");  // mov ecx, [edi-4]: the address
    DataCheck(1, size);
    if (size == 1)
        EmitHex("88 04 0B");
    else if (size == 2)
        EmitHex("66 89 04 0B");
    else
        EmitHex("89 04 0B");
    Pop2();
}

void EmitArg(int n) {
    if (x86.last == LAST_MOVSS) {
        TakeBack(4);
        EmitHex("F3 0F 11");
        EmitEbpOperand(0x45, n);
    } else {
        LoadEax();
        if (!(NextOp() == OP_INLINE_STRNCPY && !NextIsJumpTarget())) {
            Emit1(0x89);
            EmitEbpOperand(0x45, n);
        }
    }
    Pop1();
}

// Integer division with the interpreter's answers where the hardware would trap:
// by 0 the result is 0; INT_MIN / -1 is INT_MIN and INT_MIN % -1 is 0.
// eax = a, ecx = b; the result goes to eax.
void EmitDivide(int op) {
    if (op == OP_DIVI || op == OP_MODI) {
        EmitHex("85 C9 74 09 83 F9 FF 75 08");  // test ecx; jz zero; cmp ecx, -1; jne do
        EmitHex(op == OP_DIVI ? "F7 D8 EB 09" : "31 C0 EB 09");  // -1: neg eax (or 0); jmp done
        EmitHex("31 C0 EB 05");                 // zero: xor eax, eax; jmp done
        EmitHex(op == OP_DIVI ? "99 F7 F9 90 90" : "99 F7 F9 89 D0");  // do: cdq; idiv ecx (mov eax, edx)
    } else {
        EmitHex(op == OP_DIVU ? "85 C9 74 06" : "85 C9 74 08");  // test ecx; jz zero
        EmitHex(op == OP_DIVU ? "31 D2 F7 F1 EB 02" : "31 D2 F7 F1 89 D0");  // xor edx; div ecx (mov eax, edx)
        if (op == OP_DIVU)
            EmitHex("31 C0");                   // zero: xor eax, eax
        else
            EmitHex("EB 02 31 C0");
    }
}

void EmitFloatOp(int op) {
    const int next = NextOp();
    const bool nextFree = !NextIsJumpTarget();
    if (!x86.sse) {
        static const char *const x87[] = {"D8 07", "D8 27", "D8 37", "D8 0F"};  // fadd fsub fdiv fmul [edi]
        EmitHex("D9 47 FC");
        EmitHex(x87[op - OP_ADDF]);
        EmitHex("D9 5F FC");
        Pop1();
        return;
    }
    static const char *const ss[] = {"F3 0F 58 C1", "F3 0F 5C C1", "F3 0F 5E C1", "F3 0F 59 C1"};
    if (x86.last == LAST_MOVSS) {
        TakeBack(4);
        EmitHex("0F 28 C8");  // movaps xmm1, xmm0
    } else {
        EmitHex("F3 0F 10 0F");  // movss xmm1, [edi]
    }
    EmitHex("F3 0F 10 47 FC");  // movss xmm0, [edi-4]
    const int change = next < OP_MAX ? vm_opInfo[next].stack : 0;
    if (nextFree && change > 0) {
        EmitHex(ss[op - OP_ADDF]);
        EmitHex("F3 0F 11 47 FC");
        Pop1();
    } else if (nextFree && next == OP_STORE4) {
        EmitHex("8B 47 F8");  // mov eax, [edi-8]: the address
        DataCheck(0, 4);
        EmitHex(ss[op - OP_ADDF]);
        EmitHex("F3 0F 11 04 03");
        EmitHex("83 EF 0C");
        x86.last = LAST_POP12;
        x86.ip++;
    } else if (nextFree && next == OP_ARG) {
        EmitHex(ss[op - OP_ADDF]);
        EmitHex("F3 0F 11");
        EmitEbpOperand(0x45, x86.ins[x86.ip + 1].value);
        Pop2();
        x86.ip++;
    } else {
        Pop1();
        EmitHex(ss[op - OP_ADDF]);
        StoreFloat();
    }
}

// ===========================================================================
// [SECTION] constant folding
// ===========================================================================

// OP_CONST v followed by the next instruction: true when both were compiled.
bool EmitConstOp(int v) {
    const VmInstruction &next = x86.ins[x86.ip + 1];
    const int op = next.op;
    switch (op) {
    case OP_CALL:
        if (v == -107) {  // system call 106: square root of the first argument
            if (x86.sse) {
                EmitHex("F3 0F 10 45 08");
                PushOpStack();
                EmitHex("F3 0F 51 C0");
                StoreFloat();
            } else {
                EmitHex("D9 45 08 D9 FA");
                PushOpStack();
                EmitHex("D9 1F");
                x86.last = LAST_FSTP;
            }
            break;
        }
        if (v == -104 || v == -105) {  // sine, cosine (x87 on every CPU)
            EmitHex(v == -104 ? "D9 45 08 D9 FE" : "D9 45 08 D9 FF");
            PushOpStack();
            EmitHex("D9 1F");
            x86.last = LAST_FSTP;
            if (x86.sse)
                x86.last = LAST_NONE;  // the SSE peephole does not track st(0)
            break;
        }
        if (v < 0) {
            Emit1(0xB8);
            Emit4((uint32_t)~v);
            EmitCallRoutine(R_SYSCALL);
            x86.last = LAST_NONE;
            x86.resultInEax = true;
            break;
        }
        if (v >= x86.count)
            return false;  // let the run-time check report it
        // the target is never pushed; the procedure gives esi back as it found
        // it, and ebx is the same in every procedure
        Emit1(0xE8);
        EmitRel32((x86.ins[v].spare & SPARE_DIRECT_ENTRY) ? x86.directEntry[v] : x86.offsets[v]);
        EmitHex("8D 2C 33");  // lea ebp, [ebx+esi]
        x86.last = LAST_NONE;
        x86.resultInEax = true;
        break;
    case OP_JUMP:
        if ((unsigned)v >= (unsigned)x86.count)
            return false;
        JumpSite(v, false);
        Emit1(0xE9);
        EmitRel32(x86.offsets[v]);
        EmitSlowPaths();
        x86.last = LAST_NONE;
        break;
    case OP_EQ: case OP_NE: case OP_LTI: case OP_LEI: case OP_GTI: case OP_GEI:
    case OP_LTU: case OP_LEU: case OP_GTU: case OP_GEU:
        LoadEax();
        Pop1();
        if (v == 0 && (op == OP_EQ || op == OP_NE))
            EmitHex("85 C0");
        else
            EmitImmediateOp("83 F8", "3D", v);
        EmitJccInstruction(IntJcc(op), next.value);
        x86.last = LAST_NONE;
        break;
    case OP_EQF: case OP_NEF: case OP_LTF: case OP_LEF: case OP_GTF: case OP_GEF:
        if (!x86.cmov)
            return false;
        LoadFloat();
        Pop1();
        if (x86.sse) {
            if (v) {
                EmitHex("C7 45 00");
                Emit4((uint32_t)v);
                EmitHex("F3 0F 10 4D 00");
            } else {
                EmitHex("0F 57 C9");
            }
            // xmm0 = a, xmm1 = v
            EmitHex(FloatSwapOperands(op) ? "0F 2F C8" : "0F 2F C1");
        } else {
            if (v) {
                EmitHex("C7 45 00");
                Emit4((uint32_t)v);
                EmitHex("D9 45 00");
            } else {
                EmitHex("D9 EE");
            }
            // st0 = v, st1 = a: "less" tests keep this order, the others exchange
            if (!FloatSwapOperands(op) && op != OP_EQF && op != OP_NEF)
                EmitHex("D9 C9");
            EmitHex("DF E9 DD D8");
        }
        EmitJccInstruction(FloatJcc(op), next.value);
        x86.last = LAST_NONE;
        break;
    case OP_LOAD1:
    case OP_LOAD2:
    case OP_LOAD4: {
        const int after = x86.ip + 2 < x86.count ? x86.ins[x86.ip + 2].op : (int)OP_UNDEF;
        const bool afterFree = !(x86.ip + 2 < x86.count && (x86.ins[x86.ip + 2].flags & VM_FLAG_JUMP_TARGET));
        const bool sex = afterFree && ((op == OP_LOAD1 && after == OP_SEX8) || (op == OP_LOAD2 && after == OP_SEX16));
        PushOpStack();
        if (op == OP_LOAD4)
            EmitHex("8B 83");
        else if (op == OP_LOAD2)
            EmitHex(sex ? "0F BF 83" : "0F B7 83");
        else
            EmitHex(sex ? "0F BE 83" : "0F B6 83");
        Emit4((uint32_t)v);  // checked against the data length by the verifier
        if (sex)
            x86.ip++;
        StoreEax();
        break;
    }
    case OP_STORE1:
    case OP_STORE2:
    case OP_STORE4:
        LoadEax();
        if (v == 0)
            EmitHex("31 C9");
        else
            Emit1(0xB9), Emit4((uint32_t)v);
        DataCheck(0, op == OP_STORE1 ? 1 : op == OP_STORE2 ? 2 : 4);
        EmitHex(op == OP_STORE1 ? "88 0C 03" : op == OP_STORE2 ? "66 89 0C 03" : "89 0C 03");
        Pop1();
        break;
    case OP_ADD:
        LoadEax();
        EmitImmediateOp("83 C0", "05", v);
        StoreEax();
        break;
    case OP_SUB:
        LoadEax();
        EmitImmediateOp("83 E8", "2D", v);
        StoreEax();
        break;
    case OP_MULI:
        LoadEax();
        EmitImmediateOp("6B C0", "69 C0", v);
        StoreEax();
        break;
    case OP_BAND:
        LoadEax();
        EmitImmediateOp("83 E0", "25", v, false);
        StoreEax();
        break;
    case OP_BOR:
        LoadEax();
        EmitImmediateOp("83 C8", "0D", v, false);
        StoreEax();
        break;
    case OP_BXOR:
        LoadEax();
        EmitImmediateOp("83 F0", "35", v, false);
        StoreEax();
        break;
    case OP_LSH:
    case OP_RSHI:
    case OP_RSHU:
        if (v < 0 || v > 31)
            return false;
        LoadEax();
        EmitHex(op == OP_LSH ? "C1 E0" : op == OP_RSHI ? "C1 F8" : "C1 E8");
        Emit1(v);
        StoreEax();
        break;
    case OP_ADDF:
    case OP_SUBF:
    case OP_DIVF:
    case OP_MULF:
        LoadFloat();
        EmitHex("C7 45 00");  // the frame's first word holds the constant
        Emit4((uint32_t)v);
        if (x86.sse) {
            static const char *const ss[] = {"F3 0F 58 C1", "F3 0F 5C C1", "F3 0F 5E C1", "F3 0F 59 C1"};
            EmitHex("F3 0F 10 4D 00");
            EmitHex(ss[op - OP_ADDF]);
        } else {
            static const char *const x87[] = {"DE C1", "DE E9", "DE F9", "DE C9"};
            EmitHex("D9 45 00");
            EmitHex(x87[op - OP_ADDF]);
        }
        StoreFloat();
        break;
    default:
        return false;
    }
    x86.ip++;
    return true;
}

// ===========================================================================
// [SECTION] shared routines and run-time helpers
// ===========================================================================

[[noreturn]] void VM_ErrorBadJump() { Com_Error(ERROR_DROP, "program tried to execute code at bad location inside VM"); }
[[noreturn]] void VM_ErrorOutside() { Com_Error(ERROR_DROP, "program tried to execute code outside VM"); }
[[noreturn]] void VM_ErrorProgramStack() { Com_Error(ERROR_DROP, "program tried to overflow program stack"); }
[[noreturn]] void VM_ErrorOpStack() { Com_Error(ERROR_DROP, "program tried to overflow opcode stack"); }
[[noreturn]] void VM_ErrorDataRange() { Com_Error(ERROR_DROP, "program tried to read/write out of data segment"); }

void X86BlockCopy(uint32_t dst, uint32_t src, uint32_t count) {
    VM_BlockCopy(x86Running->dataBase, x86Running->dataMask, dst, src, count);
}

// System call 102 done in place, as every back end does it; checked as the
// module was compiled (bit 8, no forced mask).
void X86StringCopy(uint32_t dst, uint32_t src, uint32_t count, uint32_t checked) {
    VM_StringCopy(x86Running, dst, src, count, checked != 0);
}

void AlignRoutine(int modulo) {
    while (x86.length % modulo)
        Emit1(0x90);
}

void EmitRoutines() {
    AlignRoutine(8);
    // call through the table; negative targets are system calls
    // the index is bounded and the target must be a procedure's entry, whatever
    // vm_rtChecks says
    x86.routine[R_CALL] = x86.length;
    EmitHex("85 C0 7C");  // test eax, eax; jl to the system-call branch (rel8)
    constexpr int tableCallLength = 45;
    Emit1(tableCallLength);
    const int tableCall = x86.length;
    Emit1(0x3D);  // cmp eax, instructionCount; jae
    Emit4((uint32_t)x86.count);
    EmitJccRoutine("0F 83", R_ERR_OUTSIDE);
    EmitHex("8B 0C 85");  // mov ecx, [eax*4 + table]
    Emit4(Address(x86.table));
    EmitHex("66 81 39");  // cmp word [ecx], the procedure mark; jne
    Emit1(X86_ENTER_PREFIX & 0xFF);
    Emit1(X86_ENTER_PREFIX >> 8);
    EmitJccRoutine("0F 85", R_ERR_BAD_JUMP);
    EmitHex("83 EF 04 55 56");  // sub edi, 4; push ebp; push esi
    EmitHex("FF D1 5E 5D");  // call ecx; pop esi; pop ebp
    EmitHex("89 47 04 83 C7 04 C3");  // the result from eax onto the stack; ret
    if (x86.length - tableCall != tableCallLength)
        Com_Error(ERROR_FATAL, "VM_CompileX86: call routine template");
    EmitHex("F7 D0 83 EF 04");  // system-call branch: not eax; sub edi, 4
    EmitCallRoutine(R_SYSCALL);
    EmitHex("89 47 04 83 C7 04 C3");  // the result from eax onto the stack; ret
    AlignRoutine(8);
    // system-call thunk: the result stays in eax
    x86.routine[R_SYSCALL] = x86.length;
    EmitHex("8D 4D 04 55 89 E5 83 EC 04 83 E4 F0 8D 56 FC 89 15");
    Emit4(Address(&x86.vm->programStack));
    EmitHex("89 01 89 0C 24 FF 15");
    Emit4(Address(&x86.vm->systemCall));
    EmitHex("89 EC 5D C3");
    AlignRoutine(8);

    x86.routine[R_FTOL] = x86.length;
    Emit1(0xB8);
    Emit4(Address(x86Globals.controlWords));
    EmitHex("9B D9 38 D9 68 02 DB 1F D9 28 C3");
    AlignRoutine(8);

    // block copy, ecx = count: dst [edi-4], src [edi]
    x86.routine[R_BLOCK_COPY] = x86.length;
    EmitHex("8B 07 8B 57 FC 83 EF 08 55 89 E5 83 E4 F0 83 EC 10 89 14 24 89 44 24 04 89 4C 24 08 FF 15");
    Emit4(Address(&x86Globals.blockCopy));
    EmitHex("89 EC 5D C3");
    AlignRoutine(8);

    // bounded string copy: dst [ebp+8], src [ebp+12], count in eax, then whether checked
    x86.routine[R_STRNCPY] = x86.length;
    EmitHex("8B 4D 08 8B 55 0C 55 89 E5 83 E4 F0 83 EC 10 89 0C 24 89 54 24 04 89 44 24 08");
    EmitHex("C7 44 24 0C");
    Emit4(x86.stringCopyChecked ? 1 : 0);
    EmitHex("FF 15");
    Emit4(Address(&x86Globals.stringCopy));
    EmitHex("89 EC 5D C3");
    AlignRoutine(8);

    static const Routine errors[] = {R_ERR_BAD_JUMP, R_ERR_OUTSIDE, R_ERR_PSTACK, R_ERR_OPSTACK, R_ERR_DATA};
    for (int i = 0; i < 5; i++) {
        x86.routine[errors[i]] = x86.length;
        EmitHex("83 E4 F0 FF 15");  // and esp, -16 (the C side expects an aligned stack)
        Emit4(Address(&x86Globals.errors[i]));
        Emit1(0xC3);
        AlignRoutine(8);
    }
    AlignRoutine(4);
}

// ===========================================================================
// [SECTION] compiling and calling
// ===========================================================================

// A procedure entered with edi at E passed E + its deepest use <= the
// operand stack's top, at its test or, by the same rule, at its caller's. A
// direct call from a depth s of a caller whose deepest use is at least s plus
// the callee's needs no test of its own; a procedure only such calls reach
// directly enters past it there (computed calls and the host enter through the
// table and test).
void MarkDirectEntries(VmInstruction *ins, int count) {
    for (int e = 1; e < count; e++)
        if (ins[e].op == OP_ENTER && ins[e - 1].op == OP_LEAVE)
            ins[e].spare |= SPARE_DIRECT_ENTRY;
    int proc = -1;
    for (int k = 0; k < count; k++) {
        if (ins[k].op == OP_ENTER)
            proc = k;
        else if (proc >= 0 && k > ins[proc].procEnd)
            proc = -1;
        if (ins[k].op != OP_CALL || k == 0 || ins[k - 1].op != OP_CONST)
            continue;
        const int v = ins[k - 1].value;
        if (v < 0 || v >= count || ins[v].op != OP_ENTER)
            continue;
        if (proc < 0 || ins[k].opStack - 4 + ins[v].opStack > ins[proc].opStack)
            ins[v].spare &= (uint8_t)~SPARE_DIRECT_ENTRY;
    }
}

// The in-place local updates write the frame where the unfused code stores
// through the local's address: only where the two are the same word.
void FusePatterns(VmInstruction *ins, int count) {
    int frame = 0;
    for (int i = 0; i < count;) {
        if (ins[i].op == OP_ENTER)
            frame = ins[i].value;
        const bool inRegion = VM_LocalStoreInRegion(ins[i].value, frame);
        if (inRegion && i + 5 < count && ins[i].op == OP_LOCAL && ins[i + 1].op == OP_LOCAL &&
            ins[i].value == ins[i + 1].value && ins[i + 2].op == OP_LOAD4 && ins[i + 3].op == OP_CONST &&
            ins[i + 5].op == OP_STORE4) {
            int fused = 0;
            switch (ins[i + 4].op) {
            case OP_ADD: fused = OP_LOCAL_ADD_CONST; break;
            case OP_SUB: fused = OP_LOCAL_SUB_CONST; break;
            case OP_BAND: fused = OP_LOCAL_BAND_CONST; break;
            case OP_BOR: fused = OP_LOCAL_BOR_CONST; break;
            }
            if (fused) {
                ins[i].op = (uint8_t)fused;
                i += 6;
                continue;
            }
        }
        if (inRegion && i + 3 < count && ins[i].op == OP_LOCAL && ins[i + 1].op == OP_LOCAL &&
            ins[i].value == ins[i + 1].value && ins[i + 2].op == OP_LOAD4 && ins[i + 3].op == OP_STORE4) {
            ins[i].op = OP_LOCAL_SELF_COPY;
            i += 4;
            continue;
        }
        if (i >= 6 && i + 2 < count && ins[i].op == OP_CONST && ins[i].value == -103 &&
            !(ins[i].flags & VM_FLAG_JUMP_TARGET) && ins[i + 1].op == OP_CALL && ins[i + 2].op == OP_POP &&
            ins[i - 1].op == OP_ARG && ins[i - 1].value == 16) {
            // the count must be the argument stored last (at +16), or eax holds another one
            ins[i].op = OP_INLINE_STRNCPY;
            i += 3;
            continue;
        }
        i++;
    }
}

// ===========================================================================
// [SECTION] operand-stack values in registers
// Within a basic block the top slots of the operand stack live in registers
// (or are known constants) and reach memory only when the block ends, before
// a call, a system call, a return or a computed jump, before any instruction
// the cached forms do not cover (x87 arithmetic among them), or when registers
// run out. edi then points at the topmost slot in memory: the cached slots lie
// above it, the lowest at edi + 4. Data addresses are tested or masked as in
// the memory forms (DataCheck), frame words are addressed from ebp alike.
// ===========================================================================

constexpr int kGprCount = 3;  // eax ecx edx
constexpr int kXmmCount = 8;

enum ValueKind : uint8_t { VALUE_GPR, VALUE_XMM, VALUE_CONST, VALUE_LOCAL };  // LOCAL: esi + constant
struct CachedValue {
    ValueKind kind;
    uint8_t reg;
    int constant;
};
struct FrameCopy {  // a frame word whose value a register holds
    int offset;
    ValueKind kind;
    uint8_t reg;
    bool dirty;  // the frame's word may be older: the register has the value
};
constexpr int kCachedSlots = 8;
constexpr int kFrameCopies = 16;

struct X86Cache {
    CachedValue slots[kCachedSlots];  // lowest first
    int count;
    // Facts about a register's value: how many bytes from it passed the data
    // test (checked) and which frame words it equals (copies). A fact belongs
    // to the value, not the register: every instruction that writes the
    // register (a load into it, arithmetic, a move, a reload from a spill)
    // ends its facts. The cached forms emit register operands only through the
    // EmitReg* helpers, which end the facts of the register the instruction
    // writes (WritesOperands); calls, system calls and every other memory form
    // end all facts (CompileInstruction), and so does every jump target.
    FrameCopy copies[kFrameCopies];
    int copyCount;
    int frameSize;  // of the current procedure, -1 outside procedures
    int checked[kGprCount];
    // Stores to frame words wait in their registers while nothing else can
    // read the frame: only where data addresses are tested (a store or load
    // through one then compares it with esi), inside procedures.
    bool deferStores;
};
X86Cache cache;

void DetachRegister(ValueKind kind, int reg);

// The register changes: the facts about its old value end.
void Overwrites(ValueKind kind, int reg) {
    DetachRegister(kind, reg);
    if (kind == VALUE_GPR && reg >= 0 && reg < kGprCount)
        cache.checked[reg] = 0;
}

// The opcode text as a number ("0F 2F" is 0x0F2F), so that the tests below
// are switches, not string compares: they run for every emitted instruction.
// Opcodes here are one byte, "8B", or two, "0F B6".
uint32_t OpcodeKey(const char *opcode) {
    const uint32_t key = (uint32_t)kHexValue[(uint8_t)opcode[0]] << 4 | kHexValue[(uint8_t)opcode[1]];
    if (!opcode[2])
        return key;
    return key << 8 | (uint32_t)kHexValue[(uint8_t)opcode[3]] << 4 | kHexValue[(uint8_t)opcode[4]];
}

void EmitKey(uint32_t key) {
    if (key > 0xFF)
        Emit1((int)(key >> 8));
    Emit1((int)(key & 0xFF));
}

// Ends the facts of the register an instruction writes: reg is its ModRM reg
// field, rm its register operand or -1 for a memory operand. An opcode not
// named here counts as writing every register it names, of either kind.
void WritesOperandsKey(uint32_t key, int reg, int rm) {
    if (rm >= 0) {
        switch (key) {
        case 0x39: case 0x85: case 0x0F2F:  // cmp, test, comiss
            return;
        case 0x89: case 0x01: case 0x29: case 0x21: case 0x09: case 0x31: case 0x0F7E:
            Overwrites(VALUE_GPR, rm);
            return;
        }
    } else {
        switch (key) {
        case 0x88: case 0x89: case 0xC6: case 0xC7: case 0x0F11: case 0x81:  // to memory
            return;
        }
    }
    switch (key) {
    case 0x8B: case 0x8D: case 0x0FB6: case 0x0FB7: case 0x0FBE: case 0x0FBF: case 0x0FAF: case 0x0F2C:
    case 0x69: case 0x6B: case 0x03: case 0x2B: case 0x23: case 0x0B: case 0x33:
        Overwrites(VALUE_GPR, reg);
        return;
    case 0x0F10: case 0x0F28: case 0x0F57: case 0x0F58: case 0x0F59: case 0x0F5C: case 0x0F5E: case 0x0F6E:
    case 0x0F2A:
        Overwrites(VALUE_XMM, reg);
        return;
    }
    for (int r : {reg, rm}) {
        if (r >= 0) {
            Overwrites(VALUE_GPR, r);
            Overwrites(VALUE_XMM, r);
        }
    }
}

void WritesOperands(const char *opcode, int reg, int rm) { WritesOperandsKey(OpcodeKey(opcode), reg, rm); }

void EmitModRm(int mod, int reg, int rm) { Emit1((mod << 6) | ((reg & 7) << 3) | (rm & 7)); }

// The facts end first: that may store a dirty copy, which must not come
// between the prefix and its opcode.
void EmitRegReg(const char *prefix, const char *opcode, int reg, int rm) {
    const uint32_t key = OpcodeKey(opcode);
    WritesOperandsKey(key, reg, rm);
    if (prefix) EmitKey(OpcodeKey(prefix));
    EmitKey(key);
    EmitModRm(3, reg, rm);
}

// [base + disp] for a base other than esp (ebp, esi, edi).
void EmitRegBase(const char *prefix, const char *opcode, int reg, int base, int disp) {
    const uint32_t key = OpcodeKey(opcode);
    WritesOperandsKey(key, reg, -1);
    if (prefix) EmitKey(OpcodeKey(prefix));
    EmitKey(key);
    if (Fits8(disp)) {
        EmitModRm(1, reg, base);
        Emit1(disp & 0xFF);
    } else {
        EmitModRm(2, reg, base);
        Emit4((uint32_t)disp);
    }
}

void EmitRegFrame(const char *prefix, const char *opcode, int reg, int disp) { EmitRegBase(prefix, opcode, reg, 5, disp); }
void EmitRegStack(const char *prefix, const char *opcode, int reg, int disp) { EmitRegBase(prefix, opcode, reg, 7, disp); }

// [ebx + index]
void EmitRegData(const char *prefix, const char *opcode, int reg, int index) {
    const uint32_t key = OpcodeKey(opcode);
    WritesOperandsKey(key, reg, -1);
    if (prefix) EmitKey(OpcodeKey(prefix));
    EmitKey(key);
    EmitModRm(0, reg, 4);
    Emit1(((index & 7) << 3) | 3);
}

// A one-register form whose ModRM reg field is an opcode digit (the 0x81 /
// 0x83 group, shifts, neg and not): writes the register but with cmp (/7).
void EmitGroupReg(int opcode, int digit, int rm) {
    if (!((opcode == 0x81 || opcode == 0x83) && digit == 7))
        Overwrites(VALUE_GPR, rm);
    Emit1(opcode);
    EmitModRm(3, digit, rm);
}

void EmitGroupImm(int digit, int rm, int v) {
    EmitGroupReg(Fits8(v) ? 0x83 : 0x81, digit, rm);
    if (Fits8(v))
        Emit1(v & 0xFF);
    else
        Emit4((uint32_t)v);
}

void EmitMovImm(int reg, int v) {  // leaves the flags alone
    Overwrites(VALUE_GPR, reg);
    Emit1(0xB8 + reg);
    Emit4((uint32_t)v);
}

// lea edi, [edi + delta]: leaves the flags alone
void MoveEdi(int delta) {
    if (delta == 0)
        return;
    EmitRegStack(nullptr, "8D", 7, delta);
}


CachedValue &Slot(int d) { return cache.slots[cache.count - 1 - d]; }

bool SlotHolds(ValueKind kind, int reg) {
    for (int k = 0; k < cache.count; k++)
        if (cache.slots[k].kind == kind && cache.slots[k].reg == reg)
            return true;
    return false;
}

bool CopyHolds(ValueKind kind, int reg) {
    for (int k = 0; k < cache.copyCount; k++)
        if (cache.copies[k].kind == kind && cache.copies[k].reg == reg)
            return true;
    return false;
}

bool SameCopy(const FrameCopy &a, const FrameCopy &b) {
    return a.offset == b.offset && a.kind == b.kind && a.reg == b.reg;
}

// mov between a frame word and its register (or movss), written directly:
// the callers keep the facts; there are many of them.
void FrameMove(const FrameCopy &c, bool toFrame) {
    if (c.kind == VALUE_GPR) {
        Emit1(toFrame ? 0x89 : 0x8B);
    } else {
        Emit1(0xF3);
        Emit1(0x0F);
        Emit1(toFrame ? 0x11 : 0x10);
    }
    if (Fits8(c.offset)) {
        EmitModRm(1, c.reg, 5);
        Emit1(c.offset & 0xFF);
    } else {
        EmitModRm(2, c.reg, 5);
        Emit4((uint32_t)c.offset);
    }
}

// mov [ebp + offset], reg: a store changes no register's facts.
void StoreCopy(const FrameCopy &c) { FrameMove(c, true); }

bool AnyDirty() {
    for (int k = 0; k < cache.copyCount; k++)
        if (cache.copies[k].dirty)
            return true;
    return false;
}

// The frame gets every value the registers hold back for it; the copies stay.
void FlushDirty() {
    for (int k = 0; k < cache.copyCount; k++) {
        if (cache.copies[k].dirty) {
            StoreCopy(cache.copies[k]);
            cache.copies[k].dirty = false;
        }
    }
}

void ForgetFrame() {
    FlushDirty();
    cache.copyCount = 0;
}

void DetachRegister(ValueKind kind, int reg) {
    int n = 0;
    while (n < cache.copyCount && (cache.copies[n].kind != kind || cache.copies[n].reg != reg))
        n++;  // most registers hold no copy: nothing moves
    for (int k = n; k < cache.copyCount; k++) {
        const FrameCopy &c = cache.copies[k];
        if (c.kind != kind || c.reg != reg)
            cache.copies[n++] = c;
        else if (c.dirty)
            StoreCopy(c);
    }
    cache.copyCount = n;
}

bool Overlaps(const FrameCopy &c, int offset, int size) {
    // c.offset - offset in [-3, size - 1]; wrapping can only add overlaps, so a
    // far offset at worst ends a copy or stores it early
    return (uint32_t)c.offset - (uint32_t)offset + 3u < (uint32_t)size + 3u;
}

// Bytes [offset, offset + size) of the frame are read from memory next: a
// register's newer value of any word among them goes there first.
void FrameRead(int offset, int size) {
    for (int k = 0; k < cache.copyCount; k++) {
        FrameCopy &c = cache.copies[k];
        if (c.dirty && Overlaps(c, offset, size)) {
            StoreCopy(c);
            c.dirty = false;
        }
    }
}

// They are written next: the copies of the words among them end, and a
// word the write covers only in part gets its register's newer value first.
void ForgetFrameWord(int offset, int size = 4) {
    int n = 0;
    while (n < cache.copyCount && !Overlaps(cache.copies[n], offset, size))
        n++;
    for (int k = n; k < cache.copyCount; k++) {
        const FrameCopy &c = cache.copies[k];
        if (!Overlaps(c, offset, size))
            cache.copies[n++] = c;
        else if (c.dirty && !(c.offset == offset && size == 4))
            StoreCopy(c);
    }
    cache.copyCount = n;
}

void RememberFrameWord(int offset, ValueKind kind, int reg, bool dirty = false) {
    ForgetFrameWord(offset);
    if (cache.copyCount == kFrameCopies) {
        if (cache.copies[0].dirty)
            StoreCopy(cache.copies[0]);
        for (int k = 1; k < cache.copyCount; k++)
            cache.copies[k - 1] = cache.copies[k];
        cache.copyCount--;
    }
    cache.copies[cache.copyCount++] = FrameCopy{offset, kind, (uint8_t)reg, dirty};
}

// A whole frame word takes the value of register reg: in memory at once, or
// later where stores wait.
void WriteFrameWord(int offset, ValueKind kind, int reg) {
    if (cache.deferStores && cache.frameSize >= 0) {
        RememberFrameWord(offset, kind, reg, true);
        return;
    }
    ForgetFrameWord(offset);
    EmitRegFrame(kind == VALUE_XMM ? "F3" : nullptr, kind == VALUE_XMM ? "0F 11" : "89", reg, offset);
    RememberFrameWord(offset, kind, reg);
}

const FrameCopy *FindFrameWord(int offset) {
    for (int k = 0; k < cache.copyCount; k++)
        if (cache.copies[k].offset == offset)
            return &cache.copies[k];
    return nullptr;
}

// Cached slot k (at edi + 4 (k + 1)) to memory.
void StoreCached(int k) {
    const CachedValue &v = cache.slots[k];
    const int disp = 4 * (k + 1);
    if (v.kind == VALUE_GPR) {
        EmitRegStack(nullptr, "89", v.reg, disp);
    } else if (v.kind == VALUE_XMM) {
        EmitRegStack("F3", "0F 11", v.reg, disp);
    } else if (v.kind == VALUE_LOCAL) {
        // changes the flags: a branch computes these before its compare
        EmitRegStack(nullptr, "89", 6, disp);  // mov [edi + disp], esi
        EmitRegStack(nullptr, "81", 0, disp);  // add dword [edi + disp], n
        Emit4((uint32_t)v.constant);
    } else {
        EmitRegStack(nullptr, "C7", 0, disp);
        Emit4((uint32_t)v.constant);
    }
}

void FlushCached() {
    if (cache.count == 0)
        return;
    for (int k = 0; k < cache.count; k++)
        StoreCached(k);
    MoveEdi(4 * cache.count);
    cache.count = 0;
    x86.last = LAST_NONE;
}

void SpillLowest() {
    StoreCached(0);
    for (int k = 1; k < cache.count; k++)
        cache.slots[k - 1] = cache.slots[k];
    cache.count--;
    MoveEdi(4);
}

// A register whose copies all agree with the frame costs no store to free.
bool HoldsDirty(ValueKind kind, int reg) {
    for (int k = 0; k < cache.copyCount; k++)
        if (cache.copies[k].dirty && cache.copies[k].kind == kind && cache.copies[k].reg == reg)
            return true;
    return false;
}

// Registers of a kind that the slots, the copies and the dirty copies hold, as bits.
struct RegisterUse {
    unsigned slots, copies, dirty;
};
RegisterUse UseOf(ValueKind kind) {
    RegisterUse u = {0, 0, 0};
    for (int k = 0; k < cache.count; k++)
        if (cache.slots[k].kind == kind)
            u.slots |= 1u << cache.slots[k].reg;
    for (int k = 0; k < cache.copyCount; k++)
        if (cache.copies[k].kind == kind) {
            u.copies |= 1u << cache.copies[k].reg;
            if (cache.copies[k].dirty)
                u.dirty |= 1u << cache.copies[k].reg;
        }
    return u;
}

// A free register, else one whose copies agree with the frame, else any not
// in a slot; else the lowest slot goes to memory and the search starts again.
int AllocFor(ValueKind kind, int count) {
    for (;;) {
        const RegisterUse u = UseOf(kind);
        for (int r = 0; r < count; r++)
            if (!((u.slots | u.copies) >> r & 1))
                return r;
        for (int pass = 0; pass < 2; pass++)
            for (int r = 0; r < count; r++)
                if (!(u.slots >> r & 1) && (pass == 1 || !(u.dirty >> r & 1))) {
                    DetachRegister(kind, r);
                    return r;
                }
        SpillLowest();
    }
}

int AllocGprFor() { return AllocFor(VALUE_GPR, kGprCount); }

// A register for a new value (which has not been tested).
int AllocGpr() {
    const int r = AllocGprFor();
    cache.checked[r] = 0;
    return r;
}

int AllocXmm() { return AllocFor(VALUE_XMM, kXmmCount); }

void PushCached(CachedValue v) {
    if (cache.count == kCachedSlots)
        SpillLowest();
    cache.slots[cache.count++] = v;
}

void PopCached() { cache.count--; }

// At least n (<= 2) cached slots: the missing ones come from memory.
void NeedCached(int n) {
    const int missing = n - cache.count;
    if (missing <= 0)
        return;
    for (int k = cache.count - 1; k >= 0; k--)
        cache.slots[k + missing] = cache.slots[k];
    cache.count += missing;
    for (int k = 0; k < missing; k++)
        cache.slots[k] = CachedValue{VALUE_CONST, 0, 0};  // hold no register yet
    for (int k = 0; k < missing; k++) {
        const int r = AllocGpr();
        EmitRegStack(nullptr, "8B", r, -4 * (missing - 1 - k));
        cache.slots[k] = CachedValue{VALUE_GPR, (uint8_t)r, 0};
    }
    MoveEdi(-4 * missing);
}

int InGpr(int d) {
    if (Slot(d).kind == VALUE_GPR)
        return Slot(d).reg;
    const int r = AllocGpr();
    const CachedValue v = Slot(d);
    if (v.kind == VALUE_XMM)
        EmitRegReg("66", "0F 7E", v.reg, r);  // movd r, xmm
    else if (v.kind == VALUE_LOCAL)
        EmitRegBase(nullptr, "8D", r, 6, v.constant);  // lea r, [esi + n]
    else
        EmitMovImm(r, v.constant);
    Slot(d) = CachedValue{VALUE_GPR, (uint8_t)r, 0};
    return r;
}

// The code offset of a word holding v, placed after the routines (the
// previous pass placed them), or -1 when the table is full.
int PoolConstant(int v) {
    for (int k = 0; k < x86.poolCount; k++)
        if (x86.pool[k] == v)
            return x86.poolStart + 4 * k;
    if (x86.poolCount == kPoolWords)
        return -1;
    x86.pool[x86.poolCount] = v;
    return x86.poolStart + 4 * x86.poolCount++;
}

int InXmm(int d) {
    if (Slot(d).kind == VALUE_XMM)
        return Slot(d).reg;
    if (Slot(d).kind == VALUE_LOCAL)
        InGpr(d);
    const int x = AllocXmm();
    const CachedValue v = Slot(d);
    if (v.kind == VALUE_GPR) {
        EmitRegReg("66", "0F 6E", x, v.reg);  // movd xmm, r
    } else if (v.constant == 0) {
        EmitRegReg(nullptr, "0F 57", x, x);  // xorps
    } else if (const int at = PoolConstant(v.constant); at >= 0) {
        WritesOperands("0F 10", x, -1);
        EmitHex("F3 0F 10");  // movss x, [constant]
        EmitModRm(0, x, 5);
        Emit4(x86.buffer ? Address(x86.buffer + at) : 0);
    } else {
        Slot(d) = CachedValue{VALUE_XMM, (uint8_t)x, 0};
        const int r = AllocGpr();
        EmitMovImm(r, v.constant);
        EmitRegReg("66", "0F 6E", x, r);
    }
    Slot(d) = CachedValue{VALUE_XMM, (uint8_t)x, 0};
    return x;
}

// The register of slot d, about to change in place: no frame copy keeps it.
int Changing(int d) {
    Overwrites(Slot(d).kind, Slot(d).reg);
    return Slot(d).reg;
}

// As Changing, for an xmm slot: one whose register holds a frame word's
// waiting value leaves it there and takes a free register, if there is one.
int ChangingXmm(int d) {
    const int r = Slot(d).reg;
    if (Slot(d).kind == VALUE_XMM && HoldsDirty(VALUE_XMM, r)) {
        for (int x = 0; x < kXmmCount; x++) {
            if (!SlotHolds(VALUE_XMM, x) && !CopyHolds(VALUE_XMM, x)) {
                EmitRegReg(nullptr, "0F 28", x, r);  // movaps x, r
                Slot(d).reg = (uint8_t)x;
                return x;
            }
        }
    }
    return Changing(d);
}

const char *FloatOpcode(int op) {
    return op == OP_ADDF ? "0F 58" : op == OP_SUBF ? "0F 5C" : op == OP_MULF ? "0F 59" : "0F 5E";
}

void ForgetChecks() { memset(cache.checked, 0, sizeof(cache.checked)); }

// A data store at address register a may have written the frame only when a
// is at or above esi (every frame word lies there, at offset 4 or more): then
// the registers are loaded again from the frame. A register that also holds an
// operand-stack value keeps that value, so its copy ends on both paths.
// The frame copies a data store keeps: one per register, of words at offset 4
// or more, in registers no operand-stack value holds.
int KeptAfterStore(FrameCopy *kept) {
    int n = 0;
    for (int k = 0; k < cache.copyCount; k++) {
        const FrameCopy &c = cache.copies[k];
        bool seen = false;
        for (int j = 0; j < n; j++)
            seen |= kept[j].kind == c.kind && kept[j].reg == c.reg;
        if (c.offset >= 4 && !seen && !SlotHolds(c.kind, c.reg))
            kept[n++] = c;
    }
    return n;
}

// mov reg, [ebp + offset] for each: the callers end the registers' facts.
void ReloadKept(const FrameCopy *kept, int n) {
    for (int k = 0; k < n; k++)
        FrameMove(kept[k], false);
}

void PatchShortJump(int at) {
    const int distance = x86.length - at - 1;
    if (distance > 127)
        Com_Error(ERROR_FATAL, "VM_CompileX86: short jump of %d bytes", distance);
    if (x86.buffer)
        x86.buffer[at] = (uint8_t)distance;
}

// Where no frame word can be written out of sight: no register holds one.
void FrameAfterDataStore(int a) {
    FrameCopy kept[kFrameCopies];
    const int n = KeptAfterStore(kept);
    ForgetFrame();
    if (n == 0)
        return;
    EmitRegReg(nullptr, "39", 6, a);  // cmp a, esi; jb past the loads
    Emit1(0x72);
    const int jump = x86.length;
    Emit1(0);
    ReloadKept(kept, n);
    PatchShortJump(jump);
    for (int k = 0; k < n; k++) {
        if (kept[k].kind == VALUE_GPR)
            cache.checked[kept[k].reg] = 0;  // maybe loaded again
        RememberFrameWord(kept[k].offset, kept[k].kind, kept[k].reg);
    }
}

// jcc rel32 to a place not yet compiled: the offset of its operand.
int EmitForwardJump(const char *jcc) {
    EmitHex(jcc);
    const int at = x86.length;
    Emit4(0);
    return at;
}

void PatchForwardJump(int at) {
    const uint32_t distance = (uint32_t)(x86.length - (at + 4));
    if (x86.buffer)
        memcpy(x86.buffer + at, &distance, 4);
}

void EmitDataStore(const CachedValue &value, int a, int size) {
    const char *wide = size == 2 ? "66" : nullptr;
    if (value.kind == VALUE_CONST) {
        EmitRegData(wide, size == 1 ? "C6" : "C7", 0, a);
        if (size == 1)
            Emit1(value.constant & 0xFF);
        else if (size == 2)
            Emit1(value.constant & 0xFF), Emit1((value.constant >> 8) & 0xFF);
        else
            Emit4((uint32_t)value.constant);
    } else if (value.kind == VALUE_XMM) {
        EmitRegData("F3", "0F 11", value.reg, a);
    } else {
        EmitRegData(wide, size == 1 ? "88" : "89", value.reg, a);
    }
}

void CheckAddress(int reg, int size);

// The rare way of a data access next to the frame, kept out of the way: the
// registers' newer values go to the frame, the address is tested, a store is
// made and the registers it may have changed are loaded again. It is placed
// after the next return or jump (where nothing runs into it) and returns.
struct SlowPath {
    int jumpAt;  // the rel32 of the jump into it
    int back;    // where it returns
    bool store, tested;
    uint8_t a, size;
    CachedValue value;
    // the dirty ones go to the frame first; after a store all are loaded again
    FrameCopy words[kFrameCopies];
    int wordCount;
};
constexpr int kSlowPaths = 128;
SlowPath x86Slow[kSlowPaths];
int x86SlowCount;

void EmitSlowBody(const SlowPath &p) {
    for (int k = 0; k < p.wordCount; k++)
        if (p.words[k].dirty)
            StoreCopy(p.words[k]);
    if (!p.tested) {
        EmitGroupReg(0x81, 7, p.a);  // cmp a, mask - size + 1; ja out of range
        Emit4(x86.vm->dataMask - (uint32_t)p.size + 1);
        EmitJccRoutine("0F 87", R_ERR_DATA);
    }
    if (p.store) {
        EmitDataStore(p.value, p.a, p.size);
        ReloadKept(p.words, p.wordCount);
    }
}

// Only where no code runs on into them.
void EmitSlowPaths() {
    if (x86SlowCount == 0)
        return;
    const X86Cache saved = cache;  // the bodies' register writes are not this place's
    for (int k = 0; k < x86SlowCount; k++) {
        PatchForwardJump(x86Slow[k].jumpAt);
        EmitSlowBody(x86Slow[k]);
        Emit1(0xE9);  // jmp back
        EmitRel32(x86Slow[k].back);
    }
    x86SlowCount = 0;
    cache = saved;
    x86.last = LAST_NONE;
}

// cmp a, esi; jae to the slow path p describes (its jumpAt and back are set
// here), which either waits or, with the table full, follows at once behind a
// jump over it: done is then that jump's rel32 for the caller to patch, else -1.
void EnterSlowPath(SlowPath &p, void (*fast)(const SlowPath &), int *done) {
    EmitRegReg(nullptr, "39", 6, p.a);  // cmp a, esi; jae slow
    p.jumpAt = EmitForwardJump("0F 83");
    if (fast)
        fast(p);
    p.back = x86.length;
    *done = -1;
    if (x86SlowCount < kSlowPaths) {
        if (&p != &x86Slow[x86SlowCount])
            x86Slow[x86SlowCount] = p;
        x86SlowCount++;
        return;
    }
    *done = EmitForwardJump("E9");
    PatchForwardJump(p.jumpAt);
    EmitSlowBody(p);
}

void FastStore(const SlowPath &p) { EmitDataStore(p.value, p.a, p.size); }

// A store through a data address while registers hold frame words. An
// address below esi is inside the region (esi never passes the region's end
// less the entry frame) and its bytes miss every frame word at offset 4 or
// more, so one comparison does both tests. At or above esi the registers'
// newer values go to the frame, the store is tested and made, and the kept
// registers are loaded again. A copy no register may keep ends on both paths,
// its newer value stored first.
void StoreNearFrame(const CachedValue &value, int a, int size, bool tested) {
    FrameCopy kept[kFrameCopies];
    const int n = KeptAfterStore(kept);
    for (int k = 0; k < cache.copyCount; k++) {
        bool keep = false;
        for (int j = 0; j < n; j++)
            keep |= SameCopy(kept[j], cache.copies[k]);
        if (!keep && cache.copies[k].dirty)
            StoreCopy(cache.copies[k]);
    }
    cache.copyCount = 0;
    if (n == 0) {
        if (!tested)
            CheckAddress(a, size);
        EmitDataStore(value, a, size);
        return;
    }
    SlowPath spare;  // where the table is full
    SlowPath &p = x86SlowCount < kSlowPaths ? x86Slow[x86SlowCount] : spare;
    p.store = true;
    p.tested = tested;
    p.a = (uint8_t)a;
    p.size = (uint8_t)size;
    p.value = value;
    p.wordCount = n;
    memcpy(p.words, kept, sizeof(FrameCopy) * (size_t)n);
    int done;
    EnterSlowPath(p, FastStore, &done);
    if (done >= 0)
        PatchForwardJump(done);
    // the slow way loads the kept registers again, maybe with a value the store
    // just wrote: none of them keeps its range test
    bool reloaded = false;
    for (int k = 0; k < n; k++) {
        RememberFrameWord(kept[k].offset, kept[k].kind, kept[k].reg, kept[k].dirty);
        if (kept[k].kind == VALUE_GPR) {
            cache.checked[kept[k].reg] = 0;
            reloaded |= kept[k].reg == a;
        }
    }
    if (!reloaded && cache.checked[a] < size)
        cache.checked[a] = size;
}

// As DataCheck, on any of the three registers. A value tested once in the
// block is not tested again, for as many bytes, while a register holds it.
void CheckAddress(int reg, int size) {
    const uint32_t mask = x86.vm->dataMask;
    if (x86.vm->forceDataMask || !(x86.rtChecks & 8)) {
        EmitGroupReg(0x81, 4, reg);  // and reg, mask
        Emit4(mask);
        return;
    }
    if (cache.checked[reg] >= size)
        return;
    EmitGroupReg(0x81, 7, reg);  // cmp reg, mask - size + 1
    Emit4(mask - (uint32_t)size + 1);
    EmitJccRoutine("0F 87", R_ERR_DATA);
    cache.checked[reg] = size;
}

// A load through a data address while the frame may be older than the
// registers: below esi it reads neither the frame's words at offset 4 or more
// nor past the region, so one comparison does both tests; at or above esi the
// registers' newer values go to the frame first, and the address is tested.
void CheckLoadAddress(int a, int size) {
    if (x86.vm->forceDataMask || !(x86.rtChecks & 8) || !AnyDirty()) {
        CheckAddress(a, size);
        return;
    }
    for (int k = 0; k < cache.copyCount; k++) {  // below esi a load may still reach these
        FrameCopy &c = cache.copies[k];
        if (c.dirty && c.offset < 4) {
            StoreCopy(c);
            c.dirty = false;
        }
    }
    if (!AnyDirty()) {
        CheckAddress(a, size);
        return;
    }
    SlowPath spare;  // where the table is full
    SlowPath &p = x86SlowCount < kSlowPaths ? x86Slow[x86SlowCount] : spare;
    p.store = false;
    p.tested = cache.checked[a] >= size;
    p.a = (uint8_t)a;
    p.size = (uint8_t)size;
    p.value = CachedValue{VALUE_CONST, 0, 0};
    p.wordCount = 0;
    for (int k = 0; k < cache.copyCount; k++)
        if (cache.copies[k].dirty)
            p.words[p.wordCount++] = cache.copies[k];
    int done;
    EnterSlowPath(p, nullptr, &done);
    if (done >= 0)
        PatchForwardJump(done);
    if (cache.checked[a] < size)
        cache.checked[a] = size;
}

// The instruction that pops the slot at depth (bytes) pushed before from, or -1.
int SlotConsumer(int from, int depth) {
    for (int k = from; k < x86.count && k < from + 64; k++) {
        const VmInstruction &q = x86.ins[k];
        if ((q.flags & VM_FLAG_JUMP_TARGET) || q.op >= OP_MAX || q.op == OP_LEAVE)
            return -1;
        if (q.opStack - 4 * vm_opInfo[q.op].pops <= depth)
            return k;
    }
    return -1;
}

bool IsFloatArithmetic(int op) { return op >= OP_ADDF && op <= OP_MULF; }
bool IsIntBranch(int op) { return op >= OP_EQ && op <= OP_GEU; }
bool IsFloatBranch(int op) { return op >= OP_EQF && op <= OP_GEF; }

bool IsFloatUse(const VmInstruction &q) {
    return IsFloatArithmetic(q.op) || IsFloatBranch(q.op) || q.op == OP_CVFI ||
           (q.op == OP_ARG && (q.spare & SPARE_FLOAT_WORD));
}

// Frame words of one procedure, by offset / 4 (OP_ARG and a loaded OP_LOCAL
// stay below frame size + 256, frame sizes below 65536).
constexpr int kFrameWordBits = (0x10000 + 256) / 4;
uint8_t x86FloatWords[kFrameWordBits / 8 + 1];

bool FloatWord(int offset) { return (x86FloatWords[(offset >> 2) >> 3] >> ((offset >> 2) & 7)) & 1; }

// Marks the OP_ARG records whose frame word the procedure reads as a float,
// directly or through another frame word, so that a value bound for it is
// loaded into an xmm register and never moves over from an integer one. Only a
// choice of register class: every use still gets the same bits.
void MarkFloatWords() {
    if (!x86.sse)
        return;
    // the instruction that takes each loaded value, found once: the marks
    // change only what that instruction counts as
    int *consumer = (int *)Z_MallocGeneral((x86.count + 1) * (int)sizeof(int));
    for (int k = 0; k < x86.count; k++)
        consumer[k] = x86.ins[k].op == OP_LOAD4 ? SlotConsumer(k + 1, x86.ins[k].opStack - 4) : -1;
    const auto floatUse = [&](int load) { return consumer[load] >= 0 && IsFloatUse(x86.ins[consumer[load]]); };
    for (int e = 0; e < x86.count; e++) {
        if (x86.ins[e].op != OP_ENTER)
            continue;
        const int end = x86.ins[e].procEnd;
        bool marked = true;  // a round that marks no new OP_ARG leaves the next one nothing to find
        for (int round = 0; round < 2 && marked; round++) {
            for (int k = e + 1; k < end; k++) {
                const VmInstruction &q = x86.ins[k];
                if (q.op == OP_LOCAL && x86.ins[k + 1].op == OP_LOAD4 && (unsigned)q.value < 4u * kFrameWordBits &&
                    !(x86.ins[k + 1].flags & VM_FLAG_JUMP_TARGET) && floatUse(k + 1))
                    x86FloatWords[(q.value >> 2) >> 3] |= (uint8_t)(1 << ((q.value >> 2) & 7));
            }
            marked = false;
            for (int k = e + 1; k < end; k++)
                if (x86.ins[k].op == OP_ARG && !(x86.ins[k].spare & SPARE_FLOAT_WORD) && FloatWord(x86.ins[k].value)) {
                    x86.ins[k].spare |= SPARE_FLOAT_WORD;
                    marked = true;
                }
        }
        for (int k = e + 1; k < end; k++)
            if (x86.ins[k].op == OP_LOCAL && (unsigned)x86.ins[k].value < 4u * kFrameWordBits)
                x86FloatWords[(x86.ins[k].value >> 2) >> 3] = 0;
        e = end;
    }
    // the marks are final now: each pass reads the answer instead of scanning ahead
    for (int k = 0; k < x86.count; k++)
        if (x86.ins[k].op == OP_LOAD4 && floatUse(k))
            x86.ins[k].spare |= SPARE_FLOAT_LOAD;
    Z_Free(consumer);
}

bool FloatLoad(int load) { return (x86.ins[load].spare & SPARE_FLOAT_LOAD) != 0; }

// A procedure that direct calls enter and that reads its first argument as an
// integer before its first label, call or branch takes it in eax as well: the
// caller has it in a register, or loads it where the callee would.
void MarkArgumentEntries() {
    for (int e = 1; e < x86.count; e++) {
        VmInstruction &enter = x86.ins[e];
        if (enter.op != OP_ENTER || !(enter.spare & SPARE_DIRECT_ENTRY))
            continue;
        for (int k = e + 1; k + 1 < enter.procEnd && k < e + 16; k++) {
            const VmInstruction &q = x86.ins[k];
            if ((q.flags & VM_FLAG_JUMP_TARGET) || q.op == OP_CALL || q.op == OP_JUMP || q.op == OP_LEAVE ||
                IsIntBranch(q.op) || IsFloatBranch(q.op))
                break;
            if (q.op == OP_LOCAL && q.value == enter.value + 8 && x86.ins[k + 1].op == OP_LOAD4 &&
                !FloatLoad(k + 1)) {
                enter.spare |= SPARE_ARGUMENT_EAX;
                break;
            }
        }
    }
}

bool CachedForm(int op) {
    switch (op) {
    case OP_CONST: case OP_LOCAL: case OP_POP:
    case OP_LOAD1: case OP_LOAD2: case OP_LOAD4:
    case OP_STORE1: case OP_STORE2: case OP_STORE4: case OP_ARG:
    case OP_ADD: case OP_SUB: case OP_MULI: case OP_MULU: case OP_BAND: case OP_BOR: case OP_BXOR:
    case OP_LSH: case OP_RSHI: case OP_RSHU:
    case OP_NEGI: case OP_BCOM: case OP_SEX8: case OP_SEX16: case OP_NEGF:
        return true;
    case OP_ADDF: case OP_SUBF: case OP_MULF: case OP_DIVF: case OP_CVIF: case OP_CVFI:
        return x86.sse;
    case OP_LOCAL_SELF_COPY: case OP_LOCAL_ADD_CONST: case OP_LOCAL_SUB_CONST:
    case OP_LOCAL_BAND_CONST: case OP_LOCAL_BOR_CONST:
        return true;
    default:
        return IsIntBranch(op) || (IsFloatBranch(op) && x86.sse && x86.cmov);
    }
}

// LOCAL w, LOAD4, LOCAL w, LOAD4, MULF (or ADDF): both operands are the same
// bits, so the product goes to a new register and the word's copy stays.
bool SquareOfWord(int w) {
    const int i = x86.ip;
    if (!x86.sse || i + 4 >= x86.count)
        return false;
    for (int k = 1; k <= 4; k++)
        if (x86.ins[i + k].flags & VM_FLAG_JUMP_TARGET)
            return false;
    const int op = x86.ins[i + 4].op;
    if (x86.ins[i + 1].op != OP_LOAD4 || x86.ins[i + 2].op != OP_LOCAL || x86.ins[i + 2].value != w ||
        x86.ins[i + 3].op != OP_LOAD4 || (op != OP_MULF && op != OP_ADDF))
        return false;
    const FrameCopy *copy = FindFrameWord(w);
    int r;
    if (copy && copy->kind == VALUE_XMM) {
        r = copy->reg;
    } else {
        r = AllocXmm();
        FrameRead(w, 4);
        EmitRegFrame("F3", "0F 10", r, w);  // movss r, [ebp + w]
        RememberFrameWord(w, VALUE_XMM, r);
    }
    PushCached(CachedValue{VALUE_XMM, (uint8_t)r, 0});  // r is not free while d is chosen
    const int d = AllocXmm();
    PopCached();
    EmitRegReg(nullptr, "0F 28", d, r);  // movaps d, r
    EmitRegReg("F3", op == OP_MULF ? "0F 59" : "0F 58", d, r);
    PushCached(CachedValue{VALUE_XMM, (uint8_t)d, 0});
    x86.ip += 4;
    return true;
}

// A frame word just loaded into a register of its own, with nothing emitted
// since: the next operation may read the word in place instead.
struct FreshLoad {
    int ip;  // its OP_LOCAL
    int start, end;
    int reg, offset;
};
FreshLoad x86Fresh = {-1, 0, 0, 0, 0};

// The right operand (slot 0) is that load: it is taken back, and the word's
// offset is returned for the operation's memory operand; else -1.
int TakeBackFreshLoad() {
    const FreshLoad f = x86Fresh;
    if (x86.ip != f.ip + 2 || x86.length != f.end || Slot(0).kind != VALUE_GPR || Slot(0).reg != f.reg)
        return -1;
    x86.length = f.start;
    for (int i = f.ip; i <= x86.ip; i++)
        if (x86.offsets[i] > x86.length)
            x86.offsets[i] = x86.length;
    int n = 0;
    for (int k = 0; k < cache.copyCount; k++)
        if (cache.copies[k].kind != VALUE_GPR || cache.copies[k].reg != f.reg)
            cache.copies[n++] = cache.copies[k];
    cache.copyCount = n;
    x86.last = LAST_NONE;
    return f.offset;
}

// Instruction x86.ip in the cached forms (x86.ip moves past what it consumed);
// false when it has none (the caller then writes the cached slots to memory).
bool CompileCached() {
    const VmInstruction &in = x86.ins[x86.ip];
    const int op = in.op, v = in.value;
    if (!CachedForm(op))
        return false;
    const bool nextFree = x86.ip + 1 < x86.count && !NextIsJumpTarget();
    const int next = nextFree ? NextOp() : -1;
    switch (op) {
    case OP_LOCAL_SELF_COPY:  // the word keeps its value
        x86.ip += 3;
        return true;
    case OP_LOCAL_ADD_CONST: case OP_LOCAL_SUB_CONST: case OP_LOCAL_BAND_CONST: case OP_LOCAL_BOR_CONST: {
        // in a register, which then holds the word's new value
        static const int digit[] = {0, 5, 4, 1};  // add, sub, and, or
        const int c = x86.ins[x86.ip + 3].value;
        const FrameCopy *copy = FindFrameWord(v);
        int r;
        if (copy && copy->kind == VALUE_GPR && !SlotHolds(VALUE_GPR, copy->reg)) {
            r = copy->reg;
        } else if (copy && copy->kind == VALUE_GPR) {
            const int held = copy->reg;
            r = AllocGpr();
            EmitRegReg(nullptr, "89", held, r);  // mov r, held
        } else {
            r = AllocGpr();
            FrameRead(v, 4);
            EmitRegFrame(nullptr, "8B", r, v);
        }
        ForgetFrameWord(v);  // its old value ends here, stored or not
        EmitGroupImm(digit[op - OP_LOCAL_ADD_CONST], r, c);
        WriteFrameWord(v, VALUE_GPR, r);
        x86.ip += 5;
        return true;
    }
    case OP_CONST:
        if (next == OP_JUMP && (unsigned)v < (unsigned)x86.count) {
            FlushCached();
            FlushDirty();
            JumpSite(v, true);
            Emit1(0xE9);
            EmitRel32(x86.offsets[v]);
            EmitSlowPaths();
            x86.last = LAST_NONE;
            x86.ip++;
            return true;
        }
        if (!nextFree || !CachedForm(next))
            return false;
        PushCached(CachedValue{VALUE_CONST, 0, v});
        return true;
    case OP_POP:
        if (cache.count == 0)
            return false;
        PopCached();
        return true;
    case OP_LOCAL: {
        if (SquareOfWord(v))
            return true;
        if (next == OP_LOAD1 || next == OP_LOAD2 || next == OP_LOAD4) {
            x86.ip++;
            const FrameCopy *copy = next == OP_LOAD4 ? FindFrameWord(v) : nullptr;
            if (copy) {
                const FrameCopy held = *copy;
                if (!SlotHolds(held.kind, held.reg)) {
                    PushCached(CachedValue{held.kind, held.reg, 0});
                } else if (held.kind == VALUE_GPR) {
                    const int r = AllocGpr();
                    EmitRegReg(nullptr, "89", held.reg, r);  // mov r, held
                    PushCached(CachedValue{VALUE_GPR, (uint8_t)r, 0});
                } else {
                    const int x = AllocXmm();
                    EmitRegReg(nullptr, "0F 28", x, held.reg);  // movaps x, held
                    PushCached(CachedValue{VALUE_XMM, (uint8_t)x, 0});
                }
                return true;
            }
            if (next == OP_LOAD4 && FloatLoad(x86.ip)) {
                const int x = AllocXmm();
                FrameRead(v, 4);
                EmitRegFrame("F3", "0F 10", x, v);  // movss xmm, [ebp + n]
                PushCached(CachedValue{VALUE_XMM, (uint8_t)x, 0});
                RememberFrameWord(v, VALUE_XMM, x);
                return true;
            }
            const int r = AllocGpr();
            FrameRead(v, next == OP_LOAD4 ? 4 : next == OP_LOAD2 ? 2 : 1);
            const int start = x86.length;
            EmitRegFrame(nullptr, next == OP_LOAD4 ? "8B" : next == OP_LOAD2 ? "0F B7" : "0F B6", r, v);
            const int end = x86.length;
            PushCached(CachedValue{VALUE_GPR, (uint8_t)r, 0});
            if (next == OP_LOAD4) {
                RememberFrameWord(v, VALUE_GPR, r);
                if (x86.length == end)
                    x86Fresh = FreshLoad{x86.ip - 1, start, end, r, v};
            }
            return true;
        }
        PushCached(CachedValue{VALUE_LOCAL, 0, v});  // computed where it is used
        return true;
    }
    case OP_LOAD1: case OP_LOAD2: case OP_LOAD4: {
        const int size = op == OP_LOAD1 ? 1 : op == OP_LOAD2 ? 2 : 4;
        const bool sex = (op == OP_LOAD1 && next == OP_SEX8) || (op == OP_LOAD2 && next == OP_SEX16);
        NeedCached(1);
        InGpr(0);
        // an address a frame copy holds stays, tested, for the next access through it
        const bool masking = x86.vm->forceDataMask || !(x86.rtChecks & 8);
        const bool keep = !masking && CopyHolds(VALUE_GPR, Slot(0).reg);
        const int a = keep ? Slot(0).reg : Changing(0);
        CheckLoadAddress(a, size);
        if (op == OP_LOAD4 && x86.sse && IsFloatArithmetic(next) && cache.count >= 2) {
            // the loaded value is the operation's right operand: read in place
            InXmm(1);
            const int l = ChangingXmm(1);
            PopCached();
            EmitRegData("F3", FloatOpcode(next), l, a);  // op l, [ebx + a]
            x86.ip++;
            return true;
        }
        if (op == OP_LOAD4 && FloatLoad(x86.ip)) {
            const int x = AllocXmm();
            PopCached();
            EmitRegData("F3", "0F 10", x, a);
            PushCached(CachedValue{VALUE_XMM, (uint8_t)x, 0});
            return true;
        }
        const char *opcode = size == 4 ? "8B" : size == 2 ? (sex ? "0F BF" : "0F B7") : (sex ? "0F BE" : "0F B6");
        if (sex)
            x86.ip++;
        if (keep) {
            const int g = AllocGpr();  // while the address's slot still holds it
            PopCached();
            EmitRegData(nullptr, opcode, g, a);
            PushCached(CachedValue{VALUE_GPR, (uint8_t)g, 0});
            return true;
        }
        EmitRegData(nullptr, opcode, a, a);
        return true;
    }
    case OP_STORE1: case OP_STORE2: case OP_STORE4: {
        const int size = op == OP_STORE1 ? 1 : op == OP_STORE2 ? 2 : 4;
        const char *wide = size == 2 ? "66" : nullptr;
        NeedCached(2);
        if (Slot(0).kind == VALUE_LOCAL)
            InGpr(0);
        const CachedValue where = Slot(1);
        if (where.kind == VALUE_LOCAL && cache.frameSize >= 0 && VM_LocalStoreInRegion(where.constant, cache.frameSize)) {
            // a word of this frame: the same bytes as the data store, from ebp
            const CachedValue value = Slot(0);
            if (value.kind == VALUE_CONST) {
                ForgetFrameWord(where.constant, size);
                EmitRegFrame(wide, size == 1 ? "C6" : "C7", 0, where.constant);
                if (size == 1)
                    Emit1(value.constant & 0xFF);
                else if (size == 2)
                    Emit1(value.constant & 0xFF), Emit1((value.constant >> 8) & 0xFF);
                else
                    Emit4((uint32_t)value.constant);
            } else if (value.kind == VALUE_XMM && size == 4) {
                WriteFrameWord(where.constant, VALUE_XMM, value.reg);
            } else {
                const int b = InGpr(0);
                if (size == 4) {
                    WriteFrameWord(where.constant, VALUE_GPR, b);
                } else {
                    ForgetFrameWord(where.constant, size);
                    EmitRegFrame(wide, size == 1 ? "88" : "89", b, where.constant);
                }
            }
            PopCached();
            PopCached();
            return true;
        }
        InGpr(1);
        const bool masking = x86.vm->forceDataMask || !(x86.rtChecks & 8);
        const int a = masking ? Changing(1) : Slot(1).reg;  // masking changes it
        if (Slot(0).kind == VALUE_XMM && size != 4)
            InGpr(0);
        const CachedValue value = Slot(0);
        if (!masking && cache.copyCount > 0) {
            const bool tested = cache.checked[a] >= size;
            PopCached();
            PopCached();
            StoreNearFrame(value, a, size, tested);
            return true;
        }
        CheckAddress(a, size);
        EmitDataStore(value, a, size);
        PopCached();
        PopCached();
        FrameAfterDataStore(a);
        return true;
    }
    case OP_ARG: {
        if (next == OP_INLINE_STRNCPY)
            return false;  // the inline copy takes its count from eax
        NeedCached(1);
        if (Slot(0).kind == VALUE_LOCAL)
            InGpr(0);
        const CachedValue value = Slot(0);
        if (value.kind == VALUE_CONST) {
            ForgetFrameWord(v);
            EmitRegFrame(nullptr, "C7", 0, v);
            Emit4((uint32_t)value.constant);
        } else {
            const FrameCopy *copy = FindFrameWord(v);
            if (!(copy && copy->kind == value.kind && copy->reg == value.reg))  // else the word holds it already
                WriteFrameWord(v, value.kind, value.reg);
        }
        PopCached();
        return true;
    }
    case OP_ADD: case OP_SUB: case OP_MULI: case OP_MULU: case OP_BAND: case OP_BOR: case OP_BXOR: {
        NeedCached(2);
        InGpr(1);
        if ((op == OP_ADD || op == OP_SUB) && Slot(0).kind == VALUE_CONST && Slot(0).constant != 0 &&
            CopyHolds(VALUE_GPR, Slot(1).reg)) {
            // another register takes the sum, so the frame word's copy stays:
            // a free one, else the one holding the oldest other copy
            const int c = Slot(0).constant, source = Slot(1).reg;
            int r = -1;
            for (int g = 0; g < kGprCount && r < 0; g++)
                if (!SlotHolds(VALUE_GPR, g) && !CopyHolds(VALUE_GPR, g))
                    r = g;
            for (int k = 0; k < cache.copyCount && r < 0; k++) {
                const FrameCopy &f = cache.copies[k];
                if (f.kind == VALUE_GPR && f.reg != source && !SlotHolds(VALUE_GPR, f.reg))
                    r = f.reg;
            }
            if (r >= 0) {
                EmitRegBase(nullptr, "8D", r, source, op == OP_ADD ? c : (int)(0u - (uint32_t)c));
                Slot(1) = CachedValue{VALUE_GPR, (uint8_t)r, 0};
                PopCached();
                return true;
            }
        }
        const int a = Changing(1);
        const CachedValue b = Slot(0);
        if (b.kind == VALUE_CONST) {
            if (op == OP_MULI || op == OP_MULU) {
                EmitRegReg(nullptr, Fits8(b.constant) ? "6B" : "69", a, a);  // imul a, a, imm
                if (Fits8(b.constant))
                    Emit1(b.constant & 0xFF);
                else
                    Emit4((uint32_t)b.constant);
            } else {
                const int digit = op == OP_ADD ? 0 : op == OP_BOR ? 1 : op == OP_BAND ? 4 : op == OP_SUB ? 5 : 6;
                if (b.constant != 0 || digit == 4)  // adding, subtracting, or-ing 0 changes nothing
                    EmitGroupImm(digit, a, b.constant);
            }
        } else if (const int w = TakeBackFreshLoad(); w >= 0) {
            // op a, [ebp + w]
            EmitRegFrame(nullptr, op == OP_MULI || op == OP_MULU ? "0F AF" : op == OP_ADD ? "03" : op == OP_SUB ? "2B" :
                         op == OP_BAND ? "23" : op == OP_BOR ? "0B" : "33", a, w);
        } else {
            const int rb = InGpr(0);
            if (op == OP_MULI || op == OP_MULU)
                EmitRegReg(nullptr, "0F AF", a, rb);
            else
                EmitRegReg(nullptr, op == OP_ADD ? "01" : op == OP_SUB ? "29" : op == OP_BAND ? "21" : op == OP_BOR ? "09" : "31",
                           rb, a);
        }
        PopCached();
        return true;
    }
    case OP_LSH: case OP_RSHI: case OP_RSHU: {
        if (cache.count == 0 || Slot(0).kind != VALUE_CONST)
            return false;  // a count in a register wants cl
        NeedCached(2);
        InGpr(1);
        const int a = Changing(1);
        const int count = Slot(0).constant & 31;
        if (count) {
            EmitGroupReg(0xC1, op == OP_LSH ? 4 : op == OP_RSHI ? 7 : 5, a);
            Emit1(count);
        }
        PopCached();
        return true;
    }
    case OP_NEGI: case OP_BCOM: case OP_SEX8: case OP_SEX16: case OP_NEGF: {
        NeedCached(1);
        InGpr(0);
        const int a = Changing(0);
        if (op == OP_NEGI || op == OP_BCOM) {
            EmitGroupReg(0xF7, op == OP_NEGI ? 3 : 2, a);
        } else if (op == OP_NEGF) {
            EmitGroupImm(6, a, (int)0x80000000u);  // the sign bit alone
        } else {
            EmitRegReg(nullptr, op == OP_SEX8 ? "0F BE" : "0F BF", a, a);
        }
        return true;
    }
    case OP_ADDF: case OP_SUBF: case OP_MULF: case OP_DIVF: {
        const char *opcode = FloatOpcode(op);
        NeedCached(2);
        InXmm(1);
        if (Slot(0).kind == VALUE_CONST && Slot(0).constant != 0) {
            if (const int at = PoolConstant(Slot(0).constant); at >= 0) {
                const int a = ChangingXmm(1);
                WritesOperands(opcode, a, -1);
                EmitHex("F3");
                EmitHex(opcode);  // op a, [constant]
                EmitModRm(0, a, 5);
                Emit4(x86.buffer ? Address(x86.buffer + at) : 0);
                PopCached();
                return true;
            }
        }
        const int b = InXmm(0);
        const int a = ChangingXmm(1);
        EmitRegReg("F3", opcode, a, b);
        PopCached();
        return true;
    }
    case OP_CVIF: {
        NeedCached(1);
        const int a = InGpr(0);
        PopCached();
        const int x = AllocXmm();
        EmitRegReg("F3", "0F 2A", x, a);
        PushCached(CachedValue{VALUE_XMM, (uint8_t)x, 0});
        return true;
    }
    case OP_CVFI: {
        NeedCached(1);
        const int x = InXmm(0);
        PopCached();
        const int r = AllocGpr();
        EmitRegReg("F3", "0F 2C", r, x);
        PushCached(CachedValue{VALUE_GPR, (uint8_t)r, 0});
        return true;
    }
    default:
        break;
    }
    // branches: the stores after the compare keep the flags, so no address is left to compute
    NeedCached(2);
    for (int d = 2; d < cache.count; d++)
        if (Slot(d).kind == VALUE_LOCAL)
            InGpr(d);
    // the waiting frame stores go before the compare, which then fuses with its jump
    if (IsIntBranch(op)) {
        const int a = InGpr(1);
        const CachedValue b = Slot(0);
        const int rb = b.kind == VALUE_CONST ? -1 : InGpr(0);
        FlushDirty();
        if (b.kind == VALUE_CONST && b.constant == 0 && (op == OP_EQ || op == OP_NE))
            EmitRegReg(nullptr, "85", a, a);
        else if (b.kind == VALUE_CONST)
            EmitGroupImm(7, a, b.constant);
        else
            EmitRegReg(nullptr, "39", rb, a);
        PopCached();
        PopCached();
        FlushCached();
        JumpSite(v, true);
        EmitHex(IntJcc(op));
        EmitRel32(x86.offsets[v]);
        return true;
    }
    const int a = InXmm(1);
    const int b = InXmm(0);
    FlushDirty();
    if (FloatSwapOperands(op))
        EmitRegReg(nullptr, "0F 2F", b, a);
    else
        EmitRegReg(nullptr, "0F 2F", a, b);
    PopCached();
    PopCached();
    FlushCached();
    JumpSite(v, true);
    EmitHex(FloatJcc(op));
    EmitRel32(x86.offsets[v]);
    return true;
}

// The fused local updates touch neither the operand stack nor edi.
bool LeavesStackAlone(int op) {
    return op == OP_UNDEF || op == OP_IGNORE || op == OP_BREAK ||
           (op >= OP_LOCAL_SELF_COPY && op <= OP_LOCAL_BOR_CONST);
}

// ===========================================================================
// [SECTION] frame words in registers across jumps
// A label may start with frame words in registers: the state is chosen from
// the first sizing pass (what the jumps back to it hold, else what every way
// in holds) and fixed for the later passes, so that all of them emit the same
// code. Every cached jump to the label loads what the state names and its
// registers lack (the frame in memory is always current); a jump that cannot
// (the memory forms, the jump table of a computed jump, code outside
// procedures) leaves the label with no state.
// ===========================================================================

constexpr int kStateCopies = 4;
struct LabelInfo {
    FrameCopy state[kStateCopies];  // fixed after the first pass
    FrameCopy seen[kStateCopies];   // first pass: what every way in held so far
    int reads[kStateCopies];        // frame words its block reads before writing them
    int enter;                      // its procedure's OP_ENTER, or -1
    uint8_t stateCount, seenCount, readCount;
    bool observed, backward, poisoned, readsKnown;
};

LabelInfo *Label(int target) {
    if (!x86.labels || target < 0 || target >= x86.count || x86.labelIndex[target] < 0)
        return nullptr;
    return &x86.labels[x86.labelIndex[target]];
}

bool CacheHasCopy(const FrameCopy &f) {
    for (int k = 0; k < cache.copyCount; k++)
        if (SameCopy(cache.copies[k], f))
            return true;
    return false;
}

// The first frame words the label's block reads (as whole words) before it
// writes them, on through the labels it runs into: only these are worth a
// register on the way in.
void FindBlockReads(LabelInfo *l, int target) {
    l->readsKnown = true;
    l->readCount = 0;
    int written[kStateCopies * 2];
    int writtenCount = 0;
    for (int k = target; k < x86.count && k < target + 48 && l->readCount < kStateCopies; k++) {
        const VmInstruction &q = x86.ins[k];
        if (q.op == OP_JUMP || q.op == OP_LEAVE || q.op == OP_CALL)
            return;
        const bool read = (q.op == OP_LOCAL && k + 1 < x86.count && x86.ins[k + 1].op == OP_LOAD4) ||
                          (q.op >= OP_LOCAL_ADD_CONST && q.op <= OP_LOCAL_BOR_CONST);
        if (read) {
            bool known = false;  // written before, or read already
            for (int j = 0; j < writtenCount; j++)
                known |= written[j] == q.value;
            for (int j = 0; j < l->readCount; j++)
                known |= l->reads[j] == q.value;
            if (!known)
                l->reads[l->readCount++] = q.value;
        } else if (q.op == OP_ARG && writtenCount < kStateCopies * 2) {
            written[writtenCount++] = q.value;
        }
        if (IsIntBranch(q.op) || IsFloatBranch(q.op))
            return;
    }
}

bool BlockReads(const LabelInfo *l, int offset) {
    for (int j = 0; j < l->readCount; j++)
        if (l->reads[j] == offset)
            return true;
    return false;
}

// A way into the label during the first pass: jumps back to it decide, else
// every way in must agree.
void Observe(LabelInfo *l, int target, bool backward) {
    if (!l->readsKnown)
        FindBlockReads(l, target);
    if (backward && !l->backward) {
        l->backward = true;
        l->observed = false;
    } else if (!backward && l->backward) {
        return;
    }
    if (!l->observed) {
        l->observed = true;
        l->seenCount = 0;
        for (int k = cache.copyCount - 1; k >= 0 && l->seenCount < kStateCopies; k--)
            if (BlockReads(l, cache.copies[k].offset))
                l->seen[l->seenCount++] = cache.copies[k];
        return;
    }
    int n = 0;
    for (int k = 0; k < l->seenCount; k++)
        if (CacheHasCopy(l->seen[k]))
            l->seen[n++] = l->seen[k];
    l->seenCount = (uint8_t)n;
}

// Loads (or moves) what the label's state names and the registers lack.
void Establish(const LabelInfo *l) {
    for (int k = 0; k < l->stateCount; k++) {
        const FrameCopy f = l->state[k];
        if (CacheHasCopy(f))
            continue;
        const FrameCopy *g = nullptr;
        for (int j = 0; j < cache.copyCount; j++)
            if (cache.copies[j].offset == f.offset && cache.copies[j].kind == f.kind)
                g = &cache.copies[j];
        if (f.kind == VALUE_GPR) {
            if (g)
                EmitRegReg(nullptr, "89", g->reg, f.reg);  // mov f, g
            else
                EmitRegFrame(nullptr, "8B", f.reg, f.offset);
        } else {
            if (g)
                EmitRegReg(nullptr, "0F 28", f.reg, g->reg);  // movaps f, g
            else
                EmitRegFrame("F3", "0F 10", f.reg, f.offset);
        }
        RememberFrameWord(f.offset, f.kind, f.reg);
    }
}

// A jump to target from here; cached: with the operand stack flushed, where
// loads may come before the jump (they leave the flags alone).
void JumpSite(int target, bool cached) {
    LabelInfo *l = Label(target);
    if (!l)
        return;
    if (x86.pass == 0) {
        if (cached)
            Observe(l, target, target <= x86.ip);
        else
            l->poisoned = true;
        return;
    }
    if (l->stateCount == 0)
        return;
    if (!cached || cache.count != 0)
        Com_Error(ERROR_FATAL, "VM_CompileX86: a jump that cannot give its label's registers");
    Establish(l);
}

bool InProcedure() { return x86.procStart > 0 && x86.ins[x86.procStart - 1].op == OP_ENTER; }

int ChooseState(const LabelInfo *l, FrameCopy *state);

// Compiling the label target, with the operand stack in memory.
void LabelArrive(int target) {
    LabelInfo *l = Label(target);
    const bool falls = target > 0 && x86.ins[target - 1].op != OP_LEAVE && x86.ins[target - 1].op != OP_JUMP;
    if (!l) {
        ForgetFrame();
        return;
    }
    if (x86.pass == 0) {
        l->enter = x86.ins[target].op == OP_ENTER || !InProcedure() ? -1 : x86.procStart - 1;
        if (falls)
            Observe(l, target, false);
        ForgetFrame();
        // what the ways in so far agree on, so that a label this block runs
        // into sees it too; the later passes load whatever the fixed states lack
        if (l->observed && l->enter >= 0)
            cache.copyCount = ChooseState(l, cache.copies);
        return;
    }
    if (l->stateCount == 0) {
        ForgetFrame();
        return;
    }
    if (falls)
        Establish(l);
    for (int k = 0; k < l->stateCount; k++)
        cache.copies[k] = l->state[k];
    cache.copyCount = l->stateCount;
}

// One frame word per register of what the ways in agree on, newest first.
int ChooseState(const LabelInfo *l, FrameCopy *state) {
    int n = 0;
    for (int k = 0; k < l->seenCount; k++) {
        bool taken = false;
        for (int j = 0; j < n; j++)
            taken |= state[j].kind == l->seen[k].kind && state[j].reg == l->seen[k].reg;
        if (!taken) {
            state[n] = l->seen[k];
            state[n++].dirty = false;
        }
    }
    return n;
}

// After the first pass: each label's state.
void FixLabelStates() {
    if (!x86.labels)
        return;
    for (int i = 0; i < x86.count; i++) {
        LabelInfo *l = Label(i);
        if (!l)
            continue;
        l->stateCount = 0;
        if (l->poisoned || l->enter < 0 || !l->observed || (x86.ins[l->enter].flags & VM_FLAG_COMPUTED_JUMP) ||
            (x86.ins[l->enter].spare & SPARE_NO_LABEL_STATES))
            continue;
        l->stateCount = (uint8_t)ChooseState(l, l->state);
    }
}

bool x86CachedLast;  // the instruction just compiled used the cached forms

void TopToEax() {
    const CachedValue v = Slot(0);
    if (v.kind == VALUE_GPR) {
        if (v.reg != 0)
            EmitRegReg(nullptr, "89", v.reg, 0);  // mov eax, r
    } else if (v.kind == VALUE_XMM) {
        EmitRegReg("66", "0F 7E", v.reg, 0);  // movd eax, xmm
    } else if (v.kind == VALUE_LOCAL) {
        EmitRegBase(nullptr, "8D", 0, 6, v.constant);  // lea eax, [esi + n]
    } else {
        EmitMovImm(0, v.constant);
    }
    PopCached();
}

void CompileInstruction() {
    VmInstruction &in = x86.ins[x86.ip];
    const int v = in.value;
    x86CachedLast = CompileCached();
    if (x86CachedLast)
        return;
    const bool topInEax = in.op == OP_LEAVE && cache.count > 0;
    if (topInEax)
        TopToEax();
    // a direct call into a procedure that takes its first argument in eax: the
    // register that holds the word, else the frame, gives it (the word is
    // stored too, for code that reads it by address)
    int argument = -2;
    if (in.op == OP_CONST && NextOp() == OP_CALL && !NextIsJumpTarget() && v > 0 && v < x86.count &&
        (x86.ins[v].spare & SPARE_ARGUMENT_EAX)) {
        const FrameCopy *copy = FindFrameWord(8);
        argument = copy && copy->kind == VALUE_GPR ? copy->reg : -1;
    }
    if (!LeavesStackAlone(in.op))
        FlushCached();
    ForgetFrame();  // calls, copies and the fused updates write memory
    ForgetChecks();  // the memory forms use eax, ecx and edx freely
    if (argument == -1)
        EmitHex("8B 45 08");  // mov eax, [ebp+8]
    else if (argument > 0)
        Emit1(0x89), EmitModRm(3, argument, 0);  // mov eax, reg
    switch (in.op) {
    case OP_UNDEF:
    case OP_IGNORE:
        break;
    case OP_BREAK:
        // a breakpoint trap would end the whole program at a module's request;
        // compiled code ignores it, as the interpreter does (apart from its count)
        break;
    case OP_ENTER:
        EmitEnter(in);
        cache.frameSize = v;
        if (in.spare & SPARE_ARGUMENT_EAX)
            RememberFrameWord(v + 8, VALUE_GPR, 0);
        break;
    case OP_LEAVE:
        // the result goes back in eax; edi is back where the call found it
        if (!topInEax) {
            LoadEax();
            Pop1();
        }
        if (cache.frameSize > 0)
            EmitGroupImm(0, 6, cache.frameSize);  // add esi, frame
        Emit1(0xC3);
        EmitSlowPaths();
        x86.last = LAST_NONE;
        if (x86.procStart > 0 && x86.ip == x86.procStart + x86.procLength) {  // the closing one
            EnterOutsideRun(x86.ip + 1);
            cache.frameSize = -1;
        }
        break;
    case OP_CALL:
        LoadEax();
        EmitCallRoutine(R_CALL);
        x86.last = LAST_NONE;
        break;
    case OP_PUSH:
        // 0, as the interpreter pushes: a void procedure's value is then the same in both
        PushOpStack();
        EmitHex("C7 07");
        Emit4(0);
        x86.last = LAST_STORE_CONST;
        x86.lastConst = 0;
        break;
    case OP_POP:
        Pop1();
        break;
    case OP_CONST:
        if (x86.ip + 1 < x86.count && !NextIsJumpTarget() && EmitConstOp(v))
            break;
        PushOpStack();
        EmitHex("C7 07");
        Emit4((uint32_t)v);
        x86.last = LAST_STORE_CONST;
        x86.lastConst = v;
        break;
    case OP_LOCAL: {
        const int next = NextOp();
        if (!NextIsJumpTarget() && (next == OP_LOAD4 || next == OP_LOAD2 || next == OP_LOAD1)) {
            PushOpStack();
            if (next == OP_LOAD4)
                Emit1(0x8B);
            else
                EmitHex(next == OP_LOAD2 ? "0F B7" : "0F B6");
            EmitEbpOperand(0x45, v);
            StoreEax();
            x86.ip++;
            break;
        }
        PushOpStack();
        if ((unsigned)v <= 127)
            EmitHex("8D 46"), Emit1(v);
        else
            EmitHex("8D 86"), Emit4((uint32_t)v);
        StoreEax();
        break;
    }
    case OP_JUMP:
        EmitJump();
        break;
    case OP_EQ: case OP_NE: case OP_LTI: case OP_LEI: case OP_GTI: case OP_GEI:
    case OP_LTU: case OP_LEU: case OP_GTU: case OP_GEU:
        LoadEax();
        Pop2();
        EmitHex("39 47 04");  // cmp [edi+4], eax
        EmitJccInstruction(IntJcc(in.op), v);
        x86.last = LAST_NONE;
        break;
    case OP_EQF: case OP_NEF: case OP_LTF: case OP_LEF: case OP_GTF: case OP_GEF:
        EmitFloatBranch(in.op, v);
        break;
    case OP_LOAD1:
    case OP_LOAD2:
    case OP_LOAD4:
        EmitLoad(in.op);
        break;
    case OP_STORE1:
    case OP_STORE2:
    case OP_STORE4:
        EmitStore(in.op);
        break;
    case OP_ARG:
        EmitArg(v);
        break;
    case OP_BLOCK_COPY:
        Emit1(0xB9);
        Emit4((uint32_t)v);
        EmitCallRoutine(R_BLOCK_COPY);
        x86.last = LAST_NONE;
        break;
    case OP_SEX8:
    case OP_SEX16:
        EmitHex(in.op == OP_SEX8 ? "0F BE 07" : "0F BF 07");
        StoreEax();
        break;
    case OP_NEGI:
        LoadEax();
        EmitHex("F7 D8");
        StoreEax();
        break;
    case OP_ADD:
    case OP_BAND: {
        const int next = NextOp();
        const int change = next < OP_MAX ? vm_opInfo[next].stack : 0;
        LoadEax();
        if (!NextIsJumpTarget() && change > 0) {
            EmitHex(in.op == OP_ADD ? "01 47 FC" : "21 47 FC");
            Pop1();
        } else {
            EmitHex(in.op == OP_ADD ? "03 47 FC" : "23 47 FC");
            Pop1();
            StoreEax();
        }
        break;
    }
    case OP_SUB:
        LoadEcx();
        EmitHex("8B 47 FC");
        Pop1();
        EmitHex("29 C8");
        StoreEax();
        break;
    case OP_DIVI:
    case OP_DIVU:
    case OP_MODI:
    case OP_MODU:
        LoadEcx();
        EmitHex("8B 47 FC");  // mov eax, [edi-4]
        Pop1();
        EmitDivide(in.op);
        StoreEax();
        break;
    case OP_MULI:
    case OP_MULU:
        LoadEax();
        EmitHex(in.op == OP_MULI ? "F7 6F FC" : "F7 67 FC");
        Pop1();
        StoreEax();
        break;
    case OP_BOR:
    case OP_BXOR:
        LoadEax();
        EmitHex(in.op == OP_BOR ? "09 47 FC" : "31 47 FC");
        Pop1();
        break;
    case OP_BCOM:
        LoadEax();
        EmitHex("F7 D0");
        StoreEax();
        break;
    case OP_LSH:
    case OP_RSHI:
    case OP_RSHU:
        LoadEcx();
        EmitHex(in.op == OP_LSH ? "D3 67 FC" : in.op == OP_RSHI ? "D3 7F FC" : "D3 6F FC");
        Pop1();
        break;
    case OP_NEGF:
        // the sign bit alone, as the interpreter does (0 becomes -0, NaNs keep their bits)
        if (x86.last == LAST_MOVSS || x86.last == LAST_FSTP)
            x86.last = LAST_NONE;  // memory holds the value too
        EmitHex("81 37");
        Emit4(0x80000000u);
        x86.last = LAST_NONE;
        break;
    case OP_ADDF:
    case OP_SUBF:
    case OP_DIVF:
    case OP_MULF:
        EmitFloatOp(in.op);
        break;
    case OP_CVIF:
        if (x86.sse) {
            if (x86.last == LAST_STORE_EAX) {
                TakeBack(2);
                EmitHex("F3 0F 2A C0");
            } else {
                EmitHex("F3 0F 2A 07");
            }
        } else {
            EmitHex("DB 07");
        }
        StoreFloat();
        break;
    case OP_CVFI:
        LoadFloat();
        if (x86.sse) {
            EmitHex("F3 0F 2C C0");
            StoreEax();
        } else {
            EmitCallRoutine(R_FTOL);
            x86.last = LAST_NONE;
        }
        break;
    case OP_LOCAL_SELF_COPY:
        x86.ip += 3;
        break;
    case OP_LOCAL_ADD_CONST:
    case OP_LOCAL_SUB_CONST:
    case OP_LOCAL_BAND_CONST:
    case OP_LOCAL_BOR_CONST: {
        static const int ext[] = {0x45, 0x6D, 0x65, 0x4D};  // /0 add, /5 sub, /4 and, /1 or with [ebp+d8]
        const int c = x86.ins[x86.ip + 3].value;
        const int modrm = ext[in.op - OP_LOCAL_ADD_CONST];
        const bool small = Fits8(c);
        Emit1(small ? 0x83 : 0x81);
        EmitEbpOperand(modrm, v);
        if (small)
            Emit1(c & 0xFF);
        else
            Emit4((uint32_t)c);
        x86.last = LAST_NONE;
        x86.ip += 5;
        break;
    }
    case OP_INLINE_STRNCPY:
        EmitCallRoutine(R_STRNCPY);
        x86.last = LAST_NONE;
        x86.ip += 2;
        break;
    default:
        Com_Error(ERROR_FATAL, "VM_CompileX86: bad opcode %02X", in.op);
    }
    if (x86.resultInEax) {  // the cached forms take the result from eax
        x86.resultInEax = false;
        cache.slots[0] = CachedValue{VALUE_GPR, 0, 0};
        cache.count = 1;
        cache.checked[0] = 0;
    }
}

void CompilePass() {
    x86.length = 0;
    x86.poolCount = 0;
    x86.last = LAST_NONE;
    x86.lastConst = 0;
    x86.previousOp = -1;
    EnterOutsideRun(0);

    // entry thunk: pushad; mov ebx, dataBase; mov esi, [programStack]; mov edi, [opStack];
    // call routine 0; mov [opStack], edi; popad; ret
    EmitHex("60 BB");
    Emit4(Address(x86.vm->dataBase));
    EmitHex("8B 35");
    Emit4(Address(&x86.vm->programStack));
    EmitHex("8D 2C 33");  // lea ebp, [ebx+esi]: code outside procedures has the entry frame
    EmitHex("8B 3D");
    Emit4(Address(&x86.vm->opStack));
    EmitCallRoutine(R_ENTRY);
    EmitHex("89 47 04 83 C7 04");  // the result from eax onto the stack
    EmitHex("89 3D");
    Emit4(Address(&x86.vm->opStack));
    EmitHex("61 C3");
    while (x86.length % 4)
        Emit1(0x90);
    x86.routine[R_ENTRY] = x86.length;

    cache.count = 0;
    cache.copyCount = 0;
    cache.frameSize = -1;
    x86Fresh.ip = -1;
    cache.deferStores = !x86.vm->forceDataMask && (x86.rtChecks & 8);
    x86SlowCount = 0;
    ForgetChecks();
    for (x86.ip = 0; x86.ip < x86.count; x86.ip++) {
        const int start = x86.ip;
        if (x86.ins[start].flags & VM_FLAG_JUMP_TARGET) {
            FlushCached();  // every way into a target finds the stack and the frame in memory
            FlushDirty();
            LabelArrive(start);
            ForgetChecks();
            x86.last = LAST_NONE;
            x86.previousOp = -1;
        }
        if (x86.ins[start].op == OP_ENTER && start > 0 && x86.ins[start - 1].op == OP_LEAVE)
            AlignRoutine(16);  // after a return nothing runs into the padding
        x86.offsets[start] = x86.length;
        CompileInstruction();
        // instructions folded into this one have no code of their own
        for (int i = start + 1; i <= x86.ip && i < x86.count; i++)
            x86.offsets[i] = x86.length;
        // no result-carrier shortcut after a cached instruction: eax holds no top
        x86.previousOp = x86CachedLast ? -1 : x86.ins[start].op;
    }
    FlushCached();
    // running off the last instruction is an error, not a slide into the routines
    Emit1(0xE9);
    EmitRel32(x86.routine[R_ERR_OUTSIDE]);
    EmitSlowPaths();
    EmitRoutines();
    x86.poolStart = x86.length;
    for (int k = 0; k < x86.poolCount; k++)
        Emit4((uint32_t)x86.pool[k]);
}

void ReleaseCode(VirtualMachine *vm) {
    if (vm->codeBase)
        Sys_FreeCodeMemory(vm->codeBase, (size_t)vm->codeSize);
    vm->codeBase = nullptr;
}

}  // namespace

void VM_DestroyCompiled(VirtualMachine *vm) { ReleaseCode(vm); }

bool VM_CompileX86(VirtualMachine *vm, const VmHeader *header) {
    const int count = header->instructionCount;
    VmInstruction *ins = (VmInstruction *)Z_MallocGeneral((count + 8) * (int)sizeof(VmInstruction));
    int *offsets = (int *)Z_MallocGeneral((count + 1) * (int)sizeof(int));
    int *directEntry = (int *)Z_MallocGeneral((count + 1) * (int)sizeof(int));
    const uint8_t *code = (const uint8_t *)header + header->codeOffset;
    const char *error = VM_LoadInstructions(code, header->codeLength, count, ins);
    if (!error)
        error = VM_CheckInstructions(ins, count, vm->jumpTargets, vm->numJumpTargets, vm->dataLength);
    if (error) {
        Com_Print("VM_CompileX86 error: %s\n", error);
        Z_Free(ins);
        Z_Free(offsets);
        Z_Free(directEntry);
        return false;
    }
    VM_PatchKnownModules(vm, ins);
    FusePatterns(ins, count);
    MarkDirectEntries(ins, count);

    const int features = vm_x86ForcedFeatures >= 0 ? vm_x86ForcedFeatures : com_cpuFeatures;
    memset(&x86, 0, sizeof(x86));
    x86.vm = vm;
    x86.ins = ins;
    x86.count = count;
    x86.offsets = offsets;
    x86.directEntry = directEntry;
    x86.sse = (features & (CPU_SSE | CPU_SSE2)) == (CPU_SSE | CPU_SSE2);
    x86.cmov = (features & CPU_CMOV) != 0;
    x86.rtChecks = (Cvar_GetFlags("vm_rtChecks") & CVAR_NONEXISTENT) ? 15 : Cvar_IntegerValue("vm_rtChecks") & 15;
    x86.stringCopyChecked = (x86.rtChecks & 8) && !vm->forceDataMask;
    x86Globals.controlWords[1] = 0x0F7F;
    x86Globals.errors[0] = VM_ErrorBadJump;
    x86Globals.errors[1] = VM_ErrorOutside;
    x86Globals.errors[2] = VM_ErrorProgramStack;
    x86Globals.errors[3] = VM_ErrorOpStack;
    x86Globals.errors[4] = VM_ErrorDataRange;
    x86Globals.blockCopy = X86BlockCopy;
    x86Globals.stringCopy = X86StringCopy;

    // the labels' register states: a small table, left out for huge modules
    int targets = 0;
    for (int i = 0; i < count; i++)
        targets += (ins[i].flags & VM_FLAG_JUMP_TARGET) != 0;
    if (targets > 0 && (int64_t)targets * (int64_t)sizeof(LabelInfo) <= 2 * 1024 * 1024) {
        x86.labelIndex = (int *)Z_MallocGeneral(count * (int)sizeof(int));
        x86.labels = (LabelInfo *)Z_MallocGeneral(targets * (int)sizeof(LabelInfo));
        for (int i = 0, n = 0; i < count; i++)
            x86.labelIndex[i] = (ins[i].flags & VM_FLAG_JUMP_TARGET) ? n++ : -1;
    }
    MarkFloatWords();
    MarkArgumentEntries();
    // Three sizing passes, then the writing pass. Every jump and call is rel32
    // and every pool load an absolute word, so the sizes settle once the
    // labels' states are fixed after the first.
    for (int pass = 0; pass < 3; pass++) {
        x86.pass = pass;
        CompilePass();
        if (pass == 0)
            FixLabelStates();
    }
    x86.pass = 3;
    const int sized = x86.length;
    const int size = (sized + 7) & ~7;
    const int total = size + 4 * count;
    uint8_t *block = (uint8_t *)Sys_AllocateCodeMemory((size_t)total);
    if (!block)
        Com_Error(ERROR_FATAL, "VM_CompileX86: VirtualAlloc failed");
    memset(block, 0x90, (size_t)total);
    x86.buffer = block;
    x86.capacity = size;
    x86.table = block + size;
    CompilePass();
    const int codeLength = x86.length;
    if (codeLength != sized)  // the forward jumps would miss their targets
        Com_Error(ERROR_FATAL, "VM_CompileX86: code of %d bytes, sized %d", codeLength, sized);

    // every record that is no jump target leads to the bad-location error
    uint32_t *table = (uint32_t *)x86.table;
    for (int i = 0; i < count; i++)
        table[i] = (ins[i].flags & VM_FLAG_JUMP_TARGET) ? Address(block + offsets[i])
                                                         : Address(block + x86.routine[R_ERR_BAD_JUMP]);
    Z_Free(ins);
    Z_Free(offsets);
    Z_Free(directEntry);
    if (x86.labels) {
        Z_Free(x86.labels);
        Z_Free(x86.labelIndex);
        x86.labels = nullptr;
        x86.labelIndex = nullptr;
    }
    if (!Sys_MakeCodeExecutable(block, (size_t)total)) {
        Sys_FreeCodeMemory(block, (size_t)total);
        Com_Print("^3VM_CompileX86: VirtualProtect failed\n");
        return false;
    }
    vm->codeBase = block;
    vm->codeSize = total;
    vm->codeLength = total;
    vm->destroy = VM_DestroyCompiled;
    Com_Print("VM file %s compiled to %i bytes of code\n", vm->name, codeLength);
    return true;
}

int32_t VM_CallCompiled(VirtualMachine *vm, int count, const int32_t *arguments) {
    const int32_t savedProgramStack = vm->programStack;
    int32_t *const savedOpStackTop = vm->opStackTop;
    int32_t *const savedOpStack = vm->opStack;
    VirtualMachine *const savedRunning = x86Running;

    // the entry frame holds every word given, whatever the count; a call nested
    // through a system call builds it below the caller's frame, which may lie
    // at the region's start
    const int frame = 8 + 4 * (count > 4 ? count : 4);
    if (savedProgramStack < frame || (uint32_t)savedProgramStack > vm->dataMask + 1 ||
        vm->callLevel > VM_MAX_CALL_LEVEL)
        VM_ErrorProgramStack();
    vm->programStack -= frame;
    int32_t *args = (int32_t *)(vm->dataBase + vm->programStack);
    args[0] = -1;
    args[1] = 0;
    for (int i = 0; i < count; i++)
        args[2 + i] = arguments[i];

    alignas(16) int32_t opStack[519];
    opStack[5] = 0;
    vm->opStack = &opStack[4];
    vm->opStackTop = &opStack[515];
    const uintptr_t savedLimit = VM_BeginHostStack((uintptr_t)__builtin_frame_address(0));
    x86Running = vm;
    ((void (*)())vm->codeBase)();
    x86Running = savedRunning;
    vm_hostStackLimit = savedLimit;
    if (vm->opStack != &opStack[5])
        Com_Error(ERROR_DROP, "opStack corrupted in compiled code");
    vm->programStack = savedProgramStack;
    vm->opStackTop = savedOpStackTop;
    vm->opStack = savedOpStack;
    return opStack[5];
}
