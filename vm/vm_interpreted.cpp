// The bytecode interpreter: runs the checked instruction records with the
// operand stack on the host stack and the program stack in the module's data
// region. It is a security boundary: loads and stores are masked into the
// region; locals, arguments and frame words are addressed from programStack
// without a mask, as compiled code addresses them, and stay inside the region
// and its guard bytes because every record runs with its own procedure's
// frame: computed jumps stay in their procedure, calls land on OP_ENTER, and a
// return (its index lives in module memory) is taken only to a record whose
// frame fits between programStack and the start of this call. The operand
// stack has guard slots on both sides: a corrupted return index can land in
// code that expects another depth, so the stack position is checked at every
// return, computed jump and procedure entry, and between those checks one
// procedure body moves it by less than the guard.
#include <cstring>

#include "core/core.h"
#include "vm/vm_local.h"

// Interpreter-only opcodes, written into the first record of a fused group.
enum : uint8_t {
    OP_LOCAL_LOAD4 = 60,        // OP_LOCAL x, OP_LOAD4
    OP_LOCAL_LOAD4_CONST = 61,  // OP_LOCAL x, OP_LOAD4, OP_CONST c
    OP_LOCAL_LOCAL = 62,        // OP_LOCAL x, OP_LOCAL y
    OP_LOCAL_LOCAL_LOAD4 = 63,  // OP_LOCAL x, OP_LOCAL y, OP_LOAD4
    OP_END_OF_CODE = 64,        // sentinel after the last record: running off the end
    OP_LOCAL_LOAD1 = 65,        // OP_LOCAL x, OP_LOAD1: the frame byte, as compiled code reads it
    OP_LOCAL_LOAD2 = 66,        // OP_LOCAL x, OP_LOAD2
};

int vm_interpreterBudget;

static void SpendBudget() {
    if (vm_interpreterBudget && --vm_interpreterBudget == 0)
        Com_Error(ERROR_DROP, "VM instruction budget exhausted");
}

// 2040 bytes of operand stack per run, as slots.
constexpr int OPSTACK_SLOTS = 510;
// Slots below and above the stack: code reached by a corrupted return index
// may pop or push up to one procedure's depth (< 120 bytes) before the next
// transfer is checked.
constexpr int OPSTACK_GUARD = 32;
static_assert(OPSTACK_GUARD * 4 > VM_MAX_OPSTACK_DEPTH, "guard covers one procedure's depth");

// The owner of every record: its procedure's OP_ENTER index, or for records
// outside procedures -1 - the first index of their run. It lies after the
// records and their spare bytes in the same hunk block.
static int32_t *OwnerTable(const VirtualMachine *vm) {
    return (int32_t *)(vm->codeBase + (size_t)vm->instructionCount * sizeof(VmInstruction) +
                       VM_INSTRUCTION_SLACK);
}

bool VM_PrepareInterpreter2(VirtualMachine *vm, const VmHeader *header) {
    int count = header->instructionCount;
    // count <= codeLength < 2^31 was checked by the loader; keep the product in range too
    if (count <= 0 || count > (0x7FFFFFFF - VM_INSTRUCTION_SLACK) / 16) {
        Com_Print("VM_PrepareInterpreter2 error: %s\n", "bad instruction count");
        return false;
    }
    size_t size = (size_t)count * sizeof(VmInstruction) + VM_INSTRUCTION_SLACK + (size_t)count * 4;
    VmInstruction *records = (VmInstruction *)Hunk_Alloc((int)size, HUNK_PREFER_HIGH);
    const uint8_t *code = (const uint8_t *)header + header->codeOffset;

    const char *error = VM_LoadInstructions(code, header->codeLength, count, records);
    if (!error)
        error = VM_CheckInstructions(records, count, vm->jumpTargets, vm->numJumpTargets,
                                     vm->dataLength);
    if (error) {
        Com_Print("VM_PrepareInterpreter2 error: %s\n", error);
        return false;
    }
    VM_PatchKnownModules(vm, records);

    int32_t *owner = (int32_t *)((uint8_t *)records + (size_t)count * sizeof(VmInstruction) +
                                 VM_INSTRUCTION_SLACK);
    int proc = -1, run = 0;
    for (int i = 0; i < count; i++) {
        if (records[i].op == OP_ENTER)
            proc = i;
        owner[i] = proc >= 0 ? proc : -1 - run;
        if (proc >= 0 && i == records[proc].procEnd + 1) {  // the closing OP_LEAVE
            proc = -1;
            run = i + 1;
        }
    }

    for (int i = 0; i + 1 < count;) {
        VmInstruction &ins = records[i];
        if (ins.op == OP_LOCAL && (records[i + 1].op == OP_LOAD1 || records[i + 1].op == OP_LOAD2)) {
            ins.op = records[i + 1].op == OP_LOAD1 ? OP_LOCAL_LOAD1 : OP_LOCAL_LOAD2;
            i += 2;
        } else if (ins.op == OP_LOCAL && records[i + 1].op == OP_LOAD4) {
            if (i + 2 < count && records[i + 2].op == OP_CONST) {
                ins.op = OP_LOCAL_LOAD4_CONST;
                i += 3;
            } else {
                ins.op = OP_LOCAL_LOAD4;
                i += 2;
            }
        } else if (ins.op == OP_LOCAL && records[i + 1].op == OP_LOCAL) {
            if (i + 2 < count && records[i + 2].op == OP_LOAD4) {
                ins.op = OP_LOCAL_LOCAL_LOAD4;
                i += 3;
            } else if (i + 2 < count && (records[i + 2].op == OP_LOAD1 || records[i + 2].op == OP_LOAD2)) {
                i++;  // the second local reads its frame word unmasked, as compiled code does
            } else {
                ins.op = OP_LOCAL_LOCAL;
                i += 2;
            }
        } else {
            i++;
        }
    }
    records[count] = VmInstruction{0, OP_END_OF_CODE, 0, 0, 0, 0};

    vm->codeBase = (uint8_t *)records;
    return true;
}

// ---------------------------------------------------------------------------
// Running
// ---------------------------------------------------------------------------

static inline int32_t Read4(const uint8_t *data, uint32_t address) {
    int32_t v;
    memcpy(&v, data + address, 4);
    return v;
}

static inline void Write4(uint8_t *data, uint32_t address, int32_t v) {
    memcpy(data + address, &v, 4);
}

static inline float AsFloat(int32_t v) {
    float f;
    memcpy(&f, &v, 4);
    return f;
}

static inline int32_t AsInt(float f) {
    int32_t v;
    memcpy(&v, &f, 4);
    return v;
}

// Copies forward in 4-byte units, then the remaining bytes, both ranges
// clamped to the region's end (the compiled code copies the same way).
void VM_BlockCopy(uint8_t *data, uint32_t mask, uint32_t dst, uint32_t src, uint32_t count) {
    src &= mask;
    dst &= mask;
    uint32_t size = mask + 1;
    if (count > size - src)
        count = size - src;
    if (count > size - dst)
        count = size - dst;
    uint32_t i = 0;
    for (; i + 4 <= count; i += 4)
        memmove(data + dst + i, data + src + i, 4);
    for (; i < count; i++)
        data[dst + i] = data[src + i];
}

void VM_StringCopy(VirtualMachine *vm, uint32_t dest, uint32_t source, uint32_t count,
                   bool checked) {
    if (count == 0)
        return;
    const uint32_t mask = vm->dataMask;
    const uint64_t size = (uint64_t)mask + 1;
    if (checked) {
        if (dest > mask || count > size - dest || source > mask)
            Com_Error(ERROR_DROP, "program tried to read/write out of data segment");
    } else {
        dest &= mask;
        source &= mask;
        if (count > size - dest)
            count = (uint32_t)(size - dest);
    }
    uint8_t *d = vm->dataBase + dest;
    const uint8_t *s = vm->dataBase + source;
    const uint64_t readable = size - source;
    uint32_t k = 0;
    while (k < count && k < readable && s[k]) {
        d[k] = s[k];
        k++;
    }
    memset(d + k, 0, count - k);  // the terminator and the rest of the count
}

uintptr_t vm_hostStackLimit;

// Whether record target may run at programStack ps: its procedure's frame
// (none outside procedures) lies below the start of this call.
static inline bool FrameFits(const VmInstruction *records, const int32_t *owner, uint32_t target,
                             int32_t ps, int32_t startStack) {
    const int32_t o = owner[target];
    const int32_t frame = o >= 0 && records[target].op != OP_ENTER ? records[o].value : 0;
    return ps >= 0 && ps <= startStack - frame;
}

int32_t VM_RunInterpreted(VirtualMachine *vm, int count, const int32_t *arguments) {
    int32_t stackArray[OPSTACK_GUARD + OPSTACK_SLOTS + OPSTACK_GUARD];
    int32_t *const stack = stackArray + OPSTACK_GUARD;  // slot 0 is never used: sp 0 = empty
    int sp = 0;                                         // index of the top slot

    const VmInstruction *const records = (const VmInstruction *)vm->codeBase;
    const int32_t *const owner = OwnerTable(vm);
    const uint32_t instructionCount = (uint32_t)vm->instructionCount;
    uint8_t *const data = vm->dataBase;
    const uint32_t mask = vm->dataMask;
    const int32_t stackLimit = VM_StackLimit(vm);

    const int32_t savedStack = vm->programStack;
    // a call nested through a system call builds its frame below the caller's,
    // which may lie at the region's start
    if (savedStack < 24 || (uint32_t)savedStack > mask + 1)
        Com_Error(ERROR_DROP, "VM programStack overflow");
    // each nesting level costs host stack, however little program stack it takes
    if (vm->callLevel > VM_MAX_CALL_LEVEL)
        Com_Error(ERROR_DROP, "VM programStack overflow");
    int32_t ps = savedStack - 24;
    Write4(data, (uint32_t)ps, -1);
    Write4(data, (uint32_t)ps + 4, 0);
    for (int i = 0; i < 4; i++)
        Write4(data, (uint32_t)ps + 8 + 4 * i, i < count ? arguments[i] : 0);
    const int32_t startStack = ps;

    uint32_t pc = 0;
    for (;;) {
        const VmInstruction &ins = records[pc];
        const int32_t v = ins.value;
        switch (ins.op) {
        case OP_UNDEF:
        case OP_IGNORE:
            pc++;
            break;
        case OP_BREAK:
            vm->breakCount++;
            pc++;
            break;
        case OP_ENTER:
            ps -= v;
            if (ps <= stackLimit)
                Com_Error(ERROR_DROP, "VM programStack overflow");
            if (sp + ins.opStack / 4 >= OPSTACK_SLOTS)
                Com_Error(ERROR_DROP, "VM opStack overflow");
            // below the base only after a corrupted return: callees would sink further
            if (sp < 0)
                Com_Error(ERROR_DROP, "Interpreter error: opStack = %ld", (long)sp);
            pc++;
            break;
        case OP_LEAVE: {
            SpendBudget();
            ps += v;
            if (ps > startStack)
                Com_Error(ERROR_DROP, "VM programStack out of range in OP_LEAVE");
            int32_t ret = Read4(data, (uint32_t)ps);
            if (ret == -1) {
                if (sp != 1)
                    Com_Error(ERROR_DROP, "Interpreter error: opStack = %ld", (long)sp);
                vm->programStack = savedStack;
                return stack[1];
            }
            if ((uint32_t)ret >= instructionCount || !FrameFits(records, owner, (uint32_t)ret, ps, startStack))
                Com_Error(ERROR_DROP, "VM program counter out of range in OP_LEAVE");
            if (sp < 1 || sp > OPSTACK_SLOTS)
                Com_Error(ERROR_DROP, "Interpreter error: opStack = %ld", (long)sp);
            pc = (uint32_t)ret;
            break;
        }
        case OP_CALL: {
            SpendBudget();
            int32_t target = stack[sp];
            Write4(data, (uint32_t)ps, (int32_t)(pc + 1));
            if (target >= 0) {
                sp--;
                if ((uint32_t)target >= instructionCount)
                    Com_Error(ERROR_DROP, "VM program counter out of range in OP_CALL");
                if (records[target].op != OP_ENTER)
                    Com_Error(ERROR_DROP, "program tried to execute code at bad location inside VM");
                pc = (uint32_t)target;
                break;
            }
            int32_t number = -target - 1;
            vm->programStack = ps - 8;
            Write4(data, (uint32_t)ps + 4, number);
            VmSyscallArgs args;
            args[0] = number;
            for (int i = 1; i < VM_SYSCALL_ARG_COUNT; i++)
                args[i] = Read4(data, (uint32_t)(ps + 4 + 4 * i));
            stack[sp] = (int32_t)vm->systemCall(args);
            // a forced unload inside the call may have taken the module away
            if (vm->codeBase != (const uint8_t *)records)
                Com_Error(ERROR_DROP, "VM_RunInterpreted: module freed by a system call");
            // the system call may have rewritten module memory, this frame included
            int32_t ret = Read4(data, (uint32_t)ps);
            if ((uint32_t)ret >= instructionCount || !FrameFits(records, owner, (uint32_t)ret, ps, startStack))
                Com_Error(ERROR_DROP, "VM program counter out of range in OP_CALL");
            if (sp < 1 || sp > OPSTACK_SLOTS)
                Com_Error(ERROR_DROP, "Interpreter error: opStack = %ld", (long)sp);
            pc = (uint32_t)ret;
            break;
        }
        case OP_PUSH:
            stack[++sp] = 0;
            pc++;
            break;
        case OP_POP:
            sp--;
            pc++;
            break;
        case OP_CONST:
            stack[++sp] = v;
            pc++;
            break;
        case OP_LOCAL:
            stack[++sp] = ps + v;
            pc++;
            break;
        case OP_JUMP: {
            SpendBudget();
            int32_t target = stack[sp--];
            if ((uint32_t)target >= instructionCount)
                Com_Error(ERROR_DROP, "VM program counter out of range in OP_JUMP");
            // only to a marked record of the same procedure, as compiled code does
            if (!(records[target].flags & VM_FLAG_JUMP_TARGET) || owner[target] != owner[pc] ||
                records[target].op == OP_ENTER || sp < 0 || sp > OPSTACK_SLOTS)
                Com_Error(ERROR_DROP, "program tried to execute code at bad location inside VM");
            pc = (uint32_t)target;
            break;
        }

#define BRANCH(cond)                  \
    {                                 \
        int32_t b = stack[sp];        \
        int32_t a = stack[sp - 1];    \
        sp -= 2;                      \
        if (cond) {                   \
            SpendBudget();            \
            pc = (uint32_t)v;         \
        } else {                      \
            pc++;                     \
        }                             \
        break;                        \
    }
        case OP_EQ: BRANCH(a == b)
        case OP_NE: BRANCH(a != b)
        case OP_LTI: BRANCH(a < b)
        case OP_LEI: BRANCH(a <= b)
        case OP_GTI: BRANCH(a > b)
        case OP_GEI: BRANCH(a >= b)
        case OP_LTU: BRANCH((uint32_t)a < (uint32_t)b)
        case OP_LEU: BRANCH((uint32_t)a <= (uint32_t)b)
        case OP_GTU: BRANCH((uint32_t)a > (uint32_t)b)
        case OP_GEU: BRANCH((uint32_t)a >= (uint32_t)b)
        // an unordered pair counts as equal
        case OP_EQF: BRANCH(!(AsFloat(a) < AsFloat(b) || AsFloat(a) > AsFloat(b)))
        case OP_NEF: BRANCH(AsFloat(a) < AsFloat(b) || AsFloat(a) > AsFloat(b))
        case OP_LTF: BRANCH(AsFloat(a) < AsFloat(b))
        case OP_LEF: BRANCH(AsFloat(a) <= AsFloat(b))
        case OP_GTF: BRANCH(AsFloat(a) > AsFloat(b))
        case OP_GEF: BRANCH(AsFloat(a) >= AsFloat(b))
#undef BRANCH

        case OP_LOAD1:
            stack[sp] = data[(uint32_t)stack[sp] & mask];
            pc++;
            break;
        case OP_LOAD2: {
            uint16_t h;
            memcpy(&h, data + ((uint32_t)stack[sp] & mask), 2);
            stack[sp] = h;
            pc++;
            break;
        }
        case OP_LOAD4:
            stack[sp] = Read4(data, (uint32_t)stack[sp] & mask);
            pc++;
            break;
        case OP_STORE1:
            data[(uint32_t)stack[sp - 1] & mask] = (uint8_t)stack[sp];
            sp -= 2;
            pc++;
            break;
        case OP_STORE2: {
            uint16_t h = (uint16_t)stack[sp];
            memcpy(data + ((uint32_t)stack[sp - 1] & mask), &h, 2);
            sp -= 2;
            pc++;
            break;
        }
        case OP_STORE4:
            Write4(data, (uint32_t)stack[sp - 1] & mask, stack[sp]);
            sp -= 2;
            pc++;
            break;
        case OP_ARG:
            Write4(data, (uint32_t)(ps + v), stack[sp--]);
            pc++;
            break;
        case OP_BLOCK_COPY:
            VM_BlockCopy(data, mask, (uint32_t)stack[sp - 1], (uint32_t)stack[sp], (uint32_t)v);
            sp -= 2;
            pc++;
            break;
        case OP_SEX8:
            stack[sp] = (int8_t)stack[sp];
            pc++;
            break;
        case OP_SEX16:
            stack[sp] = (int16_t)stack[sp];
            pc++;
            break;
        case OP_NEGI:
            stack[sp] = (int32_t)(0u - (uint32_t)stack[sp]);
            pc++;
            break;

#define BINARY(expr)                \
    {                               \
        int32_t b = stack[sp];      \
        int32_t a = stack[sp - 1];  \
        (void)a;                    \
        (void)b;                    \
        stack[--sp] = (expr);       \
        pc++;                       \
        break;                      \
    }
#define UA ((uint32_t)a)
#define UB ((uint32_t)b)
        case OP_ADD: BINARY((int32_t)(UA + UB))
        case OP_SUB: BINARY((int32_t)(UA - UB))
        // division by zero gives 0, INT_MIN / -1 gives INT_MIN (remainder 0): no trap
        case OP_DIVI: BINARY(b == 0 ? 0 : (b == -1 ? (int32_t)(0u - UA) : a / b))
        case OP_DIVU: BINARY(b == 0 ? 0 : (int32_t)(UA / UB))
        case OP_MODI: BINARY(b == 0 || b == -1 ? 0 : a % b)
        case OP_MODU: BINARY(b == 0 ? 0 : (int32_t)(UA % UB))
        case OP_MULI: BINARY((int32_t)(UA * UB))
        case OP_MULU: BINARY((int32_t)(UA * UB))
        case OP_BAND: BINARY(a & b)
        case OP_BOR: BINARY(a | b)
        case OP_BXOR: BINARY(a ^ b)
        case OP_LSH: BINARY((int32_t)(UA << (b & 31)))
        case OP_RSHI: BINARY(a >> (b & 31))
        case OP_RSHU: BINARY((int32_t)(UA >> (b & 31)))
        case OP_ADDF: BINARY(AsInt(AsFloat(a) + AsFloat(b)))
        case OP_SUBF: BINARY(AsInt(AsFloat(a) - AsFloat(b)))
        case OP_DIVF: BINARY(AsInt(AsFloat(a) / AsFloat(b)))
        case OP_MULF: BINARY(AsInt(AsFloat(a) * AsFloat(b)))
#undef UA
#undef UB
#undef BINARY

        case OP_BCOM:
            stack[sp] = ~stack[sp];
            pc++;
            break;
        case OP_NEGF:
            stack[sp] = (int32_t)((uint32_t)stack[sp] ^ 0x80000000u);
            pc++;
            break;
        case OP_CVIF:
            stack[sp] = AsInt((float)stack[sp]);
            pc++;
            break;
        case OP_CVFI: {
            float f = AsFloat(stack[sp]);
            // NaN and out-of-range values give INT_MIN, as the hardware conversion does
            stack[sp] = (f >= -2147483648.0f && f < 2147483648.0f) ? (int32_t)f : INT32_MIN;
            pc++;
            break;
        }

        case OP_LOCAL_LOAD1:
            stack[++sp] = data[(uint32_t)(ps + v)];
            pc += 2;
            break;
        case OP_LOCAL_LOAD2: {
            uint16_t h;
            memcpy(&h, data + (uint32_t)(ps + v), 2);
            stack[++sp] = h;
            pc += 2;
            break;
        }
        case OP_LOCAL_LOAD4:
            stack[++sp] = Read4(data, (uint32_t)(ps + v));
            pc += 2;
            break;
        case OP_LOCAL_LOAD4_CONST:
            stack[++sp] = Read4(data, (uint32_t)(ps + v));
            stack[++sp] = records[pc + 2].value;
            pc += 3;
            break;
        case OP_LOCAL_LOCAL:
            stack[++sp] = ps + v;
            stack[++sp] = ps + records[pc + 1].value;
            pc += 2;
            break;
        case OP_LOCAL_LOCAL_LOAD4:
            stack[++sp] = ps + v;
            stack[++sp] = Read4(data, (uint32_t)(ps + records[pc + 1].value));
            pc += 3;
            break;

        case OP_END_OF_CODE:
        default:
            Com_Error(ERROR_DROP, "program tried to execute code outside VM");
        }
    }
}
