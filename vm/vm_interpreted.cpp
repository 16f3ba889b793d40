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
//
// [SECTION] fused records     the interpreter's own opcodes, LocalsForm, ConstLocalForm, ReturnForm,
//                             ArgForm, ConstForm, LocalForm
// [SECTION] preparing         handler offsets, budget, OwnerTable, FrameTable, FusedGroup,
//                             VM_PrepareInterpreter2 (check, owners and frames, fusing, handlers)
// [SECTION] running           VM_BlockCopy, VM_StringCopy, FrameFits, VM_RunInterpreted (the dispatch)
#include <cstring>

#include "core/core.h"
#include "vm/vm_local.h"

// [SECTION] fused records
// Interpreter-only opcodes, written into the first record of a fused group.
enum : uint8_t {
    OP_LOCAL_LOAD4 = 60,        // OP_LOCAL x, OP_LOAD4
    OP_LOCAL_LOAD4_CONST = 61,  // OP_LOCAL x, OP_LOAD4, OP_CONST c
    OP_LOCAL_LOCAL = 62,        // OP_LOCAL x, OP_LOCAL y
    OP_LOCAL_LOCAL_LOAD4 = 63,  // OP_LOCAL x, OP_LOCAL y, OP_LOAD4
    OP_END_OF_CODE = 64,        // sentinel after the last record: running off the end
    OP_LOCAL_LOAD1 = 65,        // OP_LOCAL x, OP_LOAD1: the frame byte, as compiled code reads it
    OP_LOCAL_LOAD2 = 66,        // OP_LOCAL x, OP_LOAD2
    // OP_CONST c, op: the top op c
    OP_ADD_CONST = 67, OP_SUB_CONST, OP_MULI_CONST, OP_MULU_CONST, OP_BAND_CONST, OP_BOR_CONST,
    OP_BXOR_CONST, OP_LSH_CONST, OP_RSHI_CONST, OP_RSHU_CONST,
    // OP_LOCAL x, OP_LOAD4, op: the top op the local
    OP_LOCAL_ADD, OP_LOCAL_MULI, OP_LOCAL_BXOR, OP_LOCAL_ADDF, OP_LOCAL_SUBF, OP_LOCAL_MULF,
    OP_ARG_LOCAL_LOAD4,         // OP_ARG x, OP_LOCAL y, OP_LOAD4: store the top, load another local in its place
    OP_LOCAL_CONST_STORE4,      // OP_LOCAL x, OP_CONST c, OP_STORE4
    OP_LOCAL_LOAD4_ADD_CONST,   // OP_LOCAL x, OP_LOAD4, OP_CONST c, OP_ADD: push the local + c
    OP_LOAD1_OFFSET,            // OP_CONST c, OP_ADD, OP_LOAD1: load from the top + c
    OP_LOAD4_OFFSET,            // OP_CONST c, OP_ADD, OP_LOAD4
    OP_STORE4_LOCAL_LOAD4,      // OP_STORE4, OP_LOCAL x, OP_LOAD4
    // OP_CONST c, a conditional branch: compare the top with c
    OP_EQ_CONST, OP_NE_CONST, OP_LTI_CONST, OP_LEI_CONST, OP_GTI_CONST, OP_GEI_CONST,
    OP_LTU_CONST, OP_LEU_CONST, OP_GTU_CONST, OP_GEU_CONST,
    // OP_LOCAL x, OP_LOAD4, OP_CONST c, a conditional branch: compare the local with c
    OP_LOCAL_EQ_CONST, OP_LOCAL_NE_CONST, OP_LOCAL_LTI_CONST, OP_LOCAL_LEI_CONST, OP_LOCAL_GTI_CONST,
    OP_LOCAL_GEI_CONST, OP_LOCAL_LTU_CONST, OP_LOCAL_LEU_CONST, OP_LOCAL_GTU_CONST, OP_LOCAL_GEU_CONST,
    OP_CALL_CONST,              // OP_CONST t (t >= 0), OP_CALL
    OP_JUMP_CONST,              // OP_CONST t, OP_JUMP (the jump record holds t)
    OP_LOCAL_ARG,               // OP_LOCAL x, OP_LOAD4, OP_ARG y: copy a frame word
    OP_CONST_ARG,               // OP_CONST c, OP_ARG y
    OP_LOCAL_ADD_CONST_ARG,     // OP_LOCAL x, OP_LOAD4, OP_CONST c, OP_ADD, OP_ARG y
    OP_LOCAL_LOCAL_STORE4,      // OP_LOCAL x, OP_LOCAL y, OP_LOAD4, OP_STORE4
    OP_LOCAL_STORE4,            // OP_LOCAL y, OP_LOAD4, OP_STORE4: the local to the address on top
    OP_LOAD4_ARG,               // OP_LOAD4, OP_ARG y
    OP_LOCAL_LOAD4_LOAD4,       // OP_LOCAL x, OP_LOAD4, OP_LOAD4: through a pointer local
    OP_LOCAL_UPDATE_CONST,      // OP_LOCAL x, OP_LOCAL y, OP_LOAD4, OP_CONST c, OP_ADD, OP_STORE4
    OP_LOCAL_POINTER_STORE4,    // OP_LOCAL x, OP_LOAD4, OP_LOCAL y, OP_LOAD4, OP_STORE4: *local x = local y
    // OP_LOCAL x, OP_LOAD4, OP_LOCAL y, OP_LOAD4, op: push local x op local y
    OP_LOCALS_ADD, OP_LOCALS_SUB, OP_LOCALS_ADDF, OP_LOCALS_SUBF, OP_LOCALS_MULF,
    // op, OP_ARG y: the result straight to the frame
    OP_ADD_ARG, OP_SUB_ARG, OP_MULI_ARG, OP_BXOR_ARG, OP_ADDF_ARG, OP_SUBF_ARG, OP_MULF_ARG, OP_DIVF_ARG,
    // OP_LOCAL x, OP_LOAD4, OP_LOCAL y, OP_LOAD4, op, OP_ARG z: local x op local y to the frame
    OP_LOCALS_ADD_ARG, OP_LOCALS_SUB_ARG, OP_LOCALS_ADDF_ARG, OP_LOCALS_SUBF_ARG, OP_LOCALS_MULF_ARG,
    // OP_LOCAL x, OP_LOAD4, OP_LOCAL y, OP_LOAD4, a conditional branch: compare two locals
    OP_LOCALS_EQ, OP_LOCALS_NE, OP_LOCALS_LTI, OP_LOCALS_LEI, OP_LOCALS_GTI, OP_LOCALS_GEI,
    OP_LOCALS_LTU, OP_LOCALS_LEU, OP_LOCALS_GTU, OP_LOCALS_GEU,
    // OP_CONST c, OP_LOCAL x, OP_LOAD4, op: push c op the local
    OP_CONST_LOCAL_ADDF, OP_CONST_LOCAL_SUBF, OP_CONST_LOCAL_MULF, OP_CONST_LOCAL_DIVF,
    OP_LOCAL_LOAD4_LOAD4_ARG,   // OP_LOCAL x, OP_LOAD4, OP_LOAD4, OP_ARG y: a word through a pointer local to the frame
    // OP_CONST c, OP_LOCAL x, OP_LOAD4, op, OP_ARG y: c op the local to the frame
    OP_CONST_LOCAL_ADDF_ARG, OP_CONST_LOCAL_SUBF_ARG, OP_CONST_LOCAL_MULF_ARG, OP_CONST_LOCAL_DIVF_ARG,
    // OP_LOCAL x, OP_LOAD4, OP_LOAD4, op, OP_ARG y: the top op the word through a pointer local, to the frame
    OP_POINTED_ADD_ARG, OP_POINTED_ADDF_ARG,
    // OP_LOCAL x, OP_LOAD4, op, OP_ARG y: the top op the local, to the frame
    OP_LOCAL_ADD_ARG, OP_LOCAL_MULI_ARG, OP_LOCAL_BXOR_ARG, OP_LOCAL_ADDF_ARG, OP_LOCAL_SUBF_ARG, OP_LOCAL_MULF_ARG,
    // a counting loop's step and test: OP_LOCAL_UPDATE_CONST's six records, then a local
    // compared with a constant (as OP_LOCAL_EQ_CONST ...) or with a local (as OP_LOCALS_EQ ...)
    OP_STEP_EQ_CONST, OP_STEP_NE_CONST, OP_STEP_LTI_CONST, OP_STEP_LEI_CONST, OP_STEP_GTI_CONST,
    OP_STEP_GEI_CONST, OP_STEP_LTU_CONST, OP_STEP_LEU_CONST, OP_STEP_GTU_CONST, OP_STEP_GEU_CONST,
    OP_STEP_LOCALS_EQ, OP_STEP_LOCALS_NE, OP_STEP_LOCALS_LTI, OP_STEP_LOCALS_LEI, OP_STEP_LOCALS_GTI,
    OP_STEP_LOCALS_GEI, OP_STEP_LOCALS_LTU, OP_STEP_LOCALS_LEU, OP_STEP_LOCALS_GTU, OP_STEP_LOCALS_GEU,
    OP_ADDF_CONST_ARG,          // OP_CONST c, OP_ADDF, OP_ARG y: the top + c to the frame
    OP_MULF_CONST_ARG,          // OP_CONST c, OP_MULF, OP_ARG y
    // OP_LOCALS_MULF's five records, then OP_POINTED_ADDF_ARG's: the product added to a
    // word through a pointer local, to the frame (a scaled step, v += d * k)
    OP_LOCALS_MULF_POINTED_ADDF_ARG,
    OP_ADDF_ADDF,               // OP_ADDF, OP_ADDF: the sum of the top three, as a dot product ends
    // a group whose next record is fixed, going there by a direct jump: the return value
    // then OP_LEAVE, a local set then OP_JUMP_CONST (the branches of a conditional value)
    OP_LOCAL_LOAD4_RETURN, OP_LOCAL_LOAD4_ADD_CONST_RETURN, OP_LOCALS_ADD_RETURN,
    OP_LOCAL_CONST_STORE4_JUMP,
    // ... a result to the frame, then OP_LOCAL_POINTER_STORE4 (stored on through a pointer)
    OP_LOCALS_ADDF_ARG_STORE, OP_LOCALS_MULF_POINTED_ADDF_ARG_STORE,
    // ... the last argument written, then OP_CALL_CONST
    OP_LOCAL_ARG_CALL, OP_CONST_ARG_CALL, OP_LOCAL_ADD_CONST_ARG_CALL,
    // OP_LOCAL_ADD_CONST_ARG's records, then OP_LOCAL_LOAD4_LOAD4_ARG's through the local
    // just set: an address made and read through at once
    OP_ADDRESS_ARG_LOAD4_ARG,
    // OP_LOCAL_ADD_CONST_ARG's records, then OP_LOCALS_MULF_POINTED_ADDF_ARG_STORE's
    OP_ADDRESS_ARG_SCALED_STORE,
    // a comparison's value to a local: OP_LOCAL_EQ_CONST's records branching to T, then
    // OP_LOCAL x, OP_CONST k0, OP_STORE4, OP_CONST E, OP_JUMP and at T OP_LOCAL y,
    // OP_CONST k1, OP_STORE4, ending at E: k1 to y when the comparison holds, else k0 to x
    OP_SET_EQ_CONST, OP_SET_NE_CONST, OP_SET_LTI_CONST, OP_SET_LEI_CONST, OP_SET_GTI_CONST,
    OP_SET_GEI_CONST, OP_SET_LTU_CONST, OP_SET_LEU_CONST, OP_SET_GTU_CONST, OP_SET_GEU_CONST,
    // OP_LOCAL_ADD_ARG's records, then OP_SET_EQ_CONST's ... (a sum kept, then a comparison's value)
    OP_SUMMED_SET_EQ_CONST, OP_SUMMED_SET_NE_CONST, OP_SUMMED_SET_LTI_CONST, OP_SUMMED_SET_LEI_CONST,
    OP_SUMMED_SET_GTI_CONST, OP_SUMMED_SET_GEI_CONST, OP_SUMMED_SET_LTU_CONST, OP_SUMMED_SET_LEU_CONST,
    OP_SUMMED_SET_GTU_CONST, OP_SUMMED_SET_GEU_CONST,
    OP_LOCAL_ARG_LOCAL_ADD_CONST_ARG,  // OP_LOCAL_ARG's records, then OP_LOCAL_ADD_CONST_ARG's
    OP_LOCALS_MULF_LOCALS_MULF,        // OP_LOCALS_MULF's records twice: two products, as a sum of squares starts
    // OP_LOCAL_LOCAL_STORE4's records, then OP_LOCAL_EQ_CONST's ... (a loop's last copy and its test)
    OP_STORED_EQ_CONST, OP_STORED_NE_CONST, OP_STORED_LTI_CONST, OP_STORED_LEI_CONST, OP_STORED_GTI_CONST,
    OP_STORED_GEI_CONST, OP_STORED_LTU_CONST, OP_STORED_LEU_CONST, OP_STORED_GTU_CONST, OP_STORED_GEU_CONST,
};
static_assert(OP_GEU_CONST - OP_EQ_CONST == OP_GEU - OP_EQ, "integer branches in opcode order");
static_assert(OP_LOCAL_GEU_CONST - OP_LOCAL_EQ_CONST == OP_GEU - OP_EQ, "integer branches in opcode order");
static_assert(OP_LOCALS_GEU - OP_LOCALS_EQ == OP_GEU - OP_EQ, "integer branches in opcode order");
static_assert(OP_LOCALS_MULF_ARG - OP_LOCALS_ADD_ARG == OP_LOCALS_MULF - OP_LOCALS_ADD, "in the order of LocalsForm");
static_assert(OP_CONST_LOCAL_DIVF_ARG - OP_CONST_LOCAL_ADDF_ARG == OP_CONST_LOCAL_DIVF - OP_CONST_LOCAL_ADDF,
              "in the order of ConstLocalForm");
static_assert(OP_LOCAL_MULF_ARG - OP_LOCAL_ADD_ARG == OP_LOCAL_MULF - OP_LOCAL_ADD, "in the order of LocalForm");
static_assert(OP_STEP_GEU_CONST - OP_STEP_EQ_CONST == OP_GEU - OP_EQ, "integer branches in opcode order");
static_assert(OP_STEP_LOCALS_GEU - OP_STEP_LOCALS_EQ == OP_GEU - OP_EQ, "integer branches in opcode order");
static_assert(OP_SET_GEU_CONST - OP_SET_EQ_CONST == OP_GEU - OP_EQ, "integer branches in opcode order");
static_assert(OP_STORED_GEU_CONST - OP_STORED_EQ_CONST == OP_GEU - OP_EQ, "integer branches in opcode order");
static_assert(OP_SUMMED_SET_GEU_CONST - OP_SUMMED_SET_EQ_CONST == OP_GEU - OP_EQ, "integer branches in opcode order");
static_assert(OP_STORED_GEU_CONST < 256, "fused opcodes fit the record");

// The fused form of two locals and op, 0 when there is none.
static uint8_t LocalsForm(uint8_t op) {
    switch (op) {
    case OP_ADD: return OP_LOCALS_ADD;
    case OP_SUB: return OP_LOCALS_SUB;
    case OP_ADDF: return OP_LOCALS_ADDF;
    case OP_SUBF: return OP_LOCALS_SUBF;
    case OP_MULF: return OP_LOCALS_MULF;
    default: return 0;
    }
}

// The fused form of a constant, a local and op, 0 when there is none.
static uint8_t ConstLocalForm(uint8_t op) {
    switch (op) {
    case OP_ADDF: return OP_CONST_LOCAL_ADDF;
    case OP_SUBF: return OP_CONST_LOCAL_SUBF;
    case OP_MULF: return OP_CONST_LOCAL_MULF;
    case OP_DIVF: return OP_CONST_LOCAL_DIVF;
    default: return 0;
    }
}

// The form of a group that returns at once, op itself when there is none.
static uint8_t ReturnForm(uint8_t op) {
    switch (op) {
    case OP_LOCAL_LOAD4: return OP_LOCAL_LOAD4_RETURN;
    case OP_LOCAL_LOAD4_ADD_CONST: return OP_LOCAL_LOAD4_ADD_CONST_RETURN;
    case OP_LOCALS_ADD: return OP_LOCALS_ADD_RETURN;
    default: return op;
    }
}

// The fused form of op followed by OP_ARG, 0 when there is none.
static uint8_t ArgForm(uint8_t op) {
    switch (op) {
    case OP_ADD: return OP_ADD_ARG;
    case OP_SUB: return OP_SUB_ARG;
    case OP_MULI: return OP_MULI_ARG;
    case OP_BXOR: return OP_BXOR_ARG;
    case OP_ADDF: return OP_ADDF_ARG;
    case OP_SUBF: return OP_SUBF_ARG;
    case OP_MULF: return OP_MULF_ARG;
    case OP_DIVF: return OP_DIVF_ARG;
    default: return 0;
    }
}

// The fused form of op with a constant or a local operand, 0 when there is none.
static uint8_t ConstForm(uint8_t op) {
    switch (op) {
    case OP_ADD: return OP_ADD_CONST;
    case OP_SUB: return OP_SUB_CONST;
    case OP_MULI: return OP_MULI_CONST;
    case OP_MULU: return OP_MULU_CONST;
    case OP_BAND: return OP_BAND_CONST;
    case OP_BOR: return OP_BOR_CONST;
    case OP_BXOR: return OP_BXOR_CONST;
    case OP_LSH: return OP_LSH_CONST;
    case OP_RSHI: return OP_RSHI_CONST;
    case OP_RSHU: return OP_RSHU_CONST;
    default: return 0;
    }
}

static uint8_t LocalForm(uint8_t op) {
    switch (op) {
    case OP_ADD: return OP_LOCAL_ADD;
    case OP_MULI: return OP_LOCAL_MULI;
    case OP_BXOR: return OP_LOCAL_BXOR;
    case OP_ADDF: return OP_LOCAL_ADDF;
    case OP_SUBF: return OP_LOCAL_SUBF;
    case OP_MULF: return OP_LOCAL_MULF;
    default: return 0;
    }
}

// [SECTION] preparing

// Dispatch: where the compiler has label addresses, each record holds its
// handler as an offset from the interpreter's first label, in procEnd (read
// there only while checking and building the owner table), and every handler
// ends in its own indirect jump; else a switch on the opcode.
#if defined(__GNUC__)
#define VM_THREADED_DISPATCH 1
static int32_t vm_handlerOffsets[256];  // opcodes without a handler keep 0: the bad-opcode label
static bool vm_handlersKnown;
#endif

int vm_interpreterBudget;

static void SpendBudget() {
    if (vm_interpreterBudget && --vm_interpreterBudget == 0)
        Com_Error(ERROR_DROP, "VM instruction budget exhausted");
}

// A block copy costs one transfer for each 4 KB it moves, so a loop of
// region-sized copies ends as soon as a loop of jumps would.
static void SpendBudgetOnCopy(uint32_t count) {
    if (!vm_interpreterBudget)
        return;
    int cost = (int)(count >> 12);
    if (cost >= vm_interpreterBudget) {
        vm_interpreterBudget = 1;
        SpendBudget();
    }
    vm_interpreterBudget -= cost;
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

// The frame each record runs in, after the owners: its procedure's frame size,
// 0 outside procedures and for OP_ENTER itself (which lowers programStack
// first). A return is taken only where that frame fits.
static uint16_t *FrameTable(const VirtualMachine *vm) {
    return (uint16_t *)(OwnerTable(vm) + vm->instructionCount);
}

// The fused group that starts at record i: its length, and in op the opcode
// for its first record (the record's own when the length is 1). With
// lookahead, a store leaves the local load after it to a group that covers
// more records than taking it would.
static int FusedGroup(const VmInstruction *records, int count, const int32_t *owner, int i, bool lookahead,
                      uint8_t *op) {
    *op = records[i].op;
    if (i + 1 >= count)
        return 1;
    const VmInstruction &ins = records[i];
    const uint8_t next = records[i + 1].op, third = i + 2 < count ? records[i + 2].op : 0;
    const uint8_t fourth = i + 3 < count ? records[i + 3].op : 0;
    const uint8_t fifth = i + 4 < count ? records[i + 4].op : 0;
    const uint8_t sixth = i + 5 < count ? records[i + 5].op : 0;
    if (ins.op == OP_LOCAL && next == OP_LOAD4 && third == OP_LOCAL && fourth == OP_LOAD4 &&
        fifth >= OP_EQ && fifth <= OP_GEU) {
        *op = (uint8_t)(OP_LOCALS_EQ + (fifth - OP_EQ));
        return 5;
    }
    if (ins.op == OP_LOCAL && next == OP_LOAD4 && third == OP_LOCAL && fourth == OP_LOAD4 &&
        fifth == OP_MULF && i + 5 < count) {
        uint8_t then;
        if (FusedGroup(records, count, owner, i + 5, false, &then) == 5 && then == OP_POINTED_ADDF_ARG) {
            *op = OP_LOCALS_MULF_POINTED_ADDF_ARG;
            return 10;
        }
    }
    if (ins.op == OP_LOCAL && next == OP_LOAD4 && third == OP_LOCAL && fourth == OP_LOAD4 &&
        LocalsForm(fifth) && sixth == OP_ARG) {
        *op = (uint8_t)(OP_LOCALS_ADD_ARG + (LocalsForm(fifth) - OP_LOCALS_ADD));
        return 6;
    }
    if (ins.op == OP_LOCAL && next == OP_LOAD4 && third == OP_LOCAL && fourth == OP_LOAD4 &&
        (fifth == OP_STORE4 || LocalsForm(fifth))) {
        *op = fifth == OP_STORE4 ? (uint8_t)OP_LOCAL_POINTER_STORE4 : LocalsForm(fifth);
        return 5;
    }
    if (ins.op == OP_LOCAL && next == OP_LOAD4 && third == OP_CONST && fourth >= OP_EQ && fourth <= OP_GEU) {
        *op = (uint8_t)(OP_LOCAL_EQ_CONST + (fourth - OP_EQ));
        if (i + 12 < count && records[i + 3].value == i + 9 && records[i + 4].op == OP_LOCAL &&
            records[i + 5].op == OP_CONST && records[i + 6].op == OP_STORE4 && records[i + 7].op == OP_CONST &&
            records[i + 7].value == i + 12 && records[i + 8].op == OP_JUMP && records[i + 9].op == OP_LOCAL &&
            records[i + 10].op == OP_CONST && records[i + 11].op == OP_STORE4) {
            *op = (uint8_t)(OP_SET_EQ_CONST + (fourth - OP_EQ));
            return 12;
        }
        return 4;
    }
    if (ins.op == OP_LOCAL && next == OP_LOAD4 && third == OP_CONST && fourth == OP_ADD &&
        fifth == OP_ARG) {
        *op = OP_LOCAL_ADD_CONST_ARG;
        return 5;
    }
    if (ins.op == OP_LOCAL && next == OP_LOCAL && third == OP_LOAD4 && fourth == OP_CONST &&
        fifth == OP_ADD && sixth == OP_STORE4) {
        uint8_t test = OP_UNDEF;
        const int testLength = i + 6 < count ? FusedGroup(records, count, owner, i + 6, false, &test) : 1;
        if (test >= OP_LOCAL_EQ_CONST && test <= OP_LOCAL_GEU_CONST) {
            *op = (uint8_t)(OP_STEP_EQ_CONST + (test - OP_LOCAL_EQ_CONST));
            return 6 + testLength;
        }
        if (test >= OP_LOCALS_EQ && test <= OP_LOCALS_GEU) {
            *op = (uint8_t)(OP_STEP_LOCALS_EQ + (test - OP_LOCALS_EQ));
            return 6 + testLength;
        }
        *op = OP_LOCAL_UPDATE_CONST;
        return 6;
    }
    if (ins.op == OP_CONST && next == OP_CALL && ins.value >= 0 && ins.value < count &&
        records[ins.value].op == OP_ENTER) {
        *op = OP_CALL_CONST;  // what OP_CALL tests, settled here
        return 2;
    }
    if (ins.op == OP_CONST && next == OP_JUMP && (uint32_t)ins.value < (uint32_t)count &&
        (records[ins.value].flags & VM_FLAG_JUMP_TARGET) && owner[ins.value] == owner[i + 1] &&
        records[ins.value].op != OP_ENTER) {
        *op = OP_JUMP_CONST;  // likewise
        return 2;
    }
    if (ins.op == OP_LOCAL && next == OP_LOAD4 && third == OP_ARG) {
        *op = OP_LOCAL_ARG;
        return 3;
    }
    if (ins.op == OP_LOCAL && next == OP_LOAD4 && third == OP_LOAD4 && (fourth == OP_ADD || fourth == OP_ADDF) &&
        fifth == OP_ARG) {
        *op = fourth == OP_ADD ? OP_POINTED_ADD_ARG : OP_POINTED_ADDF_ARG;
        return 5;
    }
    if (ins.op == OP_LOCAL && next == OP_LOAD4 && third == OP_LOAD4 && fourth == OP_ARG) {
        *op = OP_LOCAL_LOAD4_LOAD4_ARG;
        return 4;
    }
    if (ins.op == OP_LOCAL && next == OP_LOAD4 && third == OP_LOAD4) {
        *op = OP_LOCAL_LOAD4_LOAD4;
        return 3;
    }
    if (ins.op == OP_LOCAL && next == OP_LOAD4 && third == OP_STORE4) {
        *op = OP_LOCAL_STORE4;
        return 3;
    }
    if (ins.op == OP_LOCAL && next == OP_LOCAL && third == OP_LOAD4 && fourth == OP_STORE4) {
        *op = OP_LOCAL_LOCAL_STORE4;
        return 4;
    }
    if (ins.op == OP_CONST && next == OP_LOCAL && third == OP_LOAD4 && ConstLocalForm(fourth) && fifth == OP_ARG) {
        *op = (uint8_t)(OP_CONST_LOCAL_ADDF_ARG + (ConstLocalForm(fourth) - OP_CONST_LOCAL_ADDF));
        return 5;
    }
    if (ins.op == OP_CONST && next == OP_LOCAL && third == OP_LOAD4 && ConstLocalForm(fourth)) {
        *op = ConstLocalForm(fourth);
        return 4;
    }
    if (ins.op == OP_CONST && (next == OP_ADDF || next == OP_MULF) && third == OP_ARG) {
        *op = next == OP_ADDF ? OP_ADDF_CONST_ARG : OP_MULF_CONST_ARG;
        return 3;
    }
    if (ins.op == OP_CONST && next == OP_ARG) {
        *op = OP_CONST_ARG;
        return 2;
    }
    if (ins.op == OP_LOAD4 && next == OP_ARG) {
        *op = OP_LOAD4_ARG;
        return 2;
    }
    if (ins.op == OP_ADDF && next == OP_ADDF) {
        *op = OP_ADDF_ADDF;
        return 2;
    }
    if (ArgForm(ins.op) && next == OP_ARG) {
        *op = ArgForm(ins.op);
        return 2;
    }
    if (ins.op == OP_LOCAL && next == OP_LOAD4 && third == OP_CONST && fourth == OP_ADD) {
        *op = OP_LOCAL_LOAD4_ADD_CONST;
        return 4;
    }
    if (ins.op == OP_CONST && next == OP_ADD && (third == OP_LOAD1 || third == OP_LOAD4)) {
        *op = third == OP_LOAD1 ? OP_LOAD1_OFFSET : OP_LOAD4_OFFSET;
        return 3;
    }
    if (ins.op == OP_CONST && next >= OP_EQ && next <= OP_GEU) {
        *op = (uint8_t)(OP_EQ_CONST + (next - OP_EQ));
        return 2;
    }
    uint8_t unused;
    if (lookahead && (ins.op == OP_STORE4 || ins.op == OP_ARG) && next == OP_LOCAL && third == OP_LOAD4 &&
        i + 3 < count &&
        FusedGroup(records, count, owner, i + 1, false, &unused) >
            FusedGroup(records, count, owner, i + 3, false, &unused) + 2)
        return 1;
    if (ins.op == OP_STORE4 && next == OP_LOCAL && third == OP_LOAD4) {
        *op = OP_STORE4_LOCAL_LOAD4;
        return 3;
    }
    if (ins.op == OP_ARG && next == OP_LOCAL && third == OP_LOAD4) {
        *op = OP_ARG_LOCAL_LOAD4;
        return 3;
    }
    if (ins.op == OP_LOCAL && next == OP_CONST && third == OP_STORE4) {
        *op = OP_LOCAL_CONST_STORE4;
        return 3;
    }
    if (ins.op == OP_LOCAL && next == OP_LOAD4 && LocalForm(third) && fourth == OP_ARG) {
        *op = (uint8_t)(OP_LOCAL_ADD_ARG + (LocalForm(third) - OP_LOCAL_ADD));
        return 4;
    }
    if (ins.op == OP_LOCAL && next == OP_LOAD4 && LocalForm(third)) {
        *op = LocalForm(third);
        return 3;
    }
    if (ins.op == OP_LOCAL && next == OP_LOAD4 && third == OP_CONST && ConstForm(fourth)) {
        *op = OP_LOCAL_LOAD4;  // the constant goes with its operation
        return 2;
    }
    if (ins.op == OP_CONST && ConstForm(next)) {
        *op = ConstForm(next);
        return 2;
    }
    if (ins.op == OP_LOCAL && (next == OP_LOAD1 || next == OP_LOAD2)) {
        *op = next == OP_LOAD1 ? OP_LOCAL_LOAD1 : OP_LOCAL_LOAD2;
        return 2;
    }
    if (ins.op == OP_LOCAL && next == OP_LOAD4) {
        *op = third == OP_CONST ? OP_LOCAL_LOAD4_CONST : OP_LOCAL_LOAD4;
        return third == OP_CONST ? 3 : 2;
    }
    if (ins.op == OP_LOCAL && next == OP_LOCAL) {
        if (third == OP_LOAD4) {
            *op = OP_LOCAL_LOCAL_LOAD4;
            return 3;
        }
    if (i + 2 < count && (records[i + 2].op == OP_LOAD1 || records[i + 2].op == OP_LOAD2)) {
            return 1;  // the second local reads its frame word unmasked, as compiled code does
        } else {
            *op = OP_LOCAL_LOCAL;
            return 2;
        }
    }
    return 1;
}

bool VM_PrepareInterpreter2(VirtualMachine *vm, const VmHeader *header) {
    int count = header->instructionCount;
    // count <= codeLength < 2^31 was checked by the loader; keep the product in range too
    if (count <= 0 || count > (0x7FFFFFFF - VM_INSTRUCTION_SLACK) / 20) {
        Com_Print("VM_PrepareInterpreter2 error: %s\n", "bad instruction count");
        return false;
    }
    size_t size = (size_t)count * (sizeof(VmInstruction) + 4 + 2) + VM_INSTRUCTION_SLACK;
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
    uint16_t *frames = (uint16_t *)(owner + count);
    int proc = -1, run = 0;
    for (int i = 0; i < count; i++) {
        if (records[i].op == OP_ENTER)
            proc = i;
        owner[i] = proc >= 0 ? proc : -1 - run;
        // frame sizes below 65536 were checked
        frames[i] = (uint16_t)(proc >= 0 && proc != i ? records[proc].value : 0);
        if (proc >= 0 && i == records[proc].procEnd + 1) {  // the closing OP_LEAVE
            proc = -1;
            run = i + 1;
        }
    }

    // A jump into the middle of a group still works: only its first record changes
    // (and the local reads inside it, below).
    for (int i = 0; i + 1 < count;) {
        uint8_t op;
        const int length = FusedGroup(records, count, owner, i, true, &op);
        if (i + length < count && records[i + length].op == OP_LEAVE) {
            op = ReturnForm(op);
        } else if (op == OP_LOCAL_CONST_STORE4 && i + length < count && records[i + length].op == OP_CONST) {
            uint8_t then;
            if (FusedGroup(records, count, owner, i + length, true, &then) == 2 && then == OP_JUMP_CONST)
                op = OP_LOCAL_CONST_STORE4_JUMP;
        } else if ((op == OP_LOCAL_ARG || op == OP_CONST_ARG || op == OP_LOCAL_ADD_CONST_ARG) && i + length < count &&
                   records[i + length].op == OP_CONST) {
            uint8_t then;
            if (FusedGroup(records, count, owner, i + length, true, &then) == 2 && then == OP_CALL_CONST)
                op = op == OP_LOCAL_ARG ? OP_LOCAL_ARG_CALL
                     : op == OP_CONST_ARG ? OP_CONST_ARG_CALL : OP_LOCAL_ADD_CONST_ARG_CALL;
        } else if (op == OP_LOCAL_ARG && i + length < count && records[i + length].op == OP_LOCAL) {
            uint8_t then;
            if (FusedGroup(records, count, owner, i + length, true, &then) == 5 && then == OP_LOCAL_ADD_CONST_ARG)
                op = OP_LOCAL_ARG_LOCAL_ADD_CONST_ARG;
        } else if (op == OP_LOCALS_MULF && i + length < count && records[i + length].op == OP_LOCAL) {
            uint8_t then;
            if (FusedGroup(records, count, owner, i + length, true, &then) == 5 && then == OP_LOCALS_MULF)
                op = OP_LOCALS_MULF_LOCALS_MULF;
        } else if (op == OP_LOCAL_ADD_ARG && i + length < count && records[i + length].op == OP_LOCAL) {
            uint8_t then;
            if (FusedGroup(records, count, owner, i + length, true, &then) == 12 && then >= OP_SET_EQ_CONST &&
                then <= OP_SET_GEU_CONST)
                op = (uint8_t)(OP_SUMMED_SET_EQ_CONST + (then - OP_SET_EQ_CONST));
        } else if (op == OP_LOCAL_LOCAL_STORE4 && i + length < count && records[i + length].op == OP_LOCAL) {
            uint8_t then;
            if (FusedGroup(records, count, owner, i + length, true, &then) == 4 && then >= OP_LOCAL_EQ_CONST &&
                then <= OP_LOCAL_GEU_CONST)
                op = (uint8_t)(OP_STORED_EQ_CONST + (then - OP_LOCAL_EQ_CONST));
        } else if (op == OP_LOCAL_ADD_CONST_ARG && i + length < count && records[i + length].op == OP_LOCAL) {
            uint8_t then;
            const int thenLength = FusedGroup(records, count, owner, i + length, true, &then);
            if (thenLength == 4 && then == OP_LOCAL_LOAD4_LOAD4_ARG && records[i + 5].value == records[i + 4].value)
                op = OP_ADDRESS_ARG_LOAD4_ARG;
            else if (thenLength == 10 && then == OP_LOCALS_MULF_POINTED_ADDF_ARG && i + 15 < count &&
                     records[i + 15].op == OP_LOCAL &&
                     FusedGroup(records, count, owner, i + 15, true, &then) == 5 && then == OP_LOCAL_POINTER_STORE4)
                op = OP_ADDRESS_ARG_SCALED_STORE;
        } else if ((op == OP_LOCALS_ADDF_ARG || op == OP_LOCALS_MULF_POINTED_ADDF_ARG) && i + length < count &&
                   records[i + length].op == OP_LOCAL) {
            uint8_t then;
            if (FusedGroup(records, count, owner, i + length, true, &then) == 5 && then == OP_LOCAL_POINTER_STORE4)
                op = op == OP_LOCALS_ADDF_ARG ? OP_LOCALS_ADDF_ARG_STORE : OP_LOCALS_MULF_POINTED_ADDF_ARG_STORE;
        }
        records[i].op = op;
        // a jump into the group runs its records one by one from there: each
        // local read among them stays the unmasked frame read the group (and
        // compiled code) makes of it
        for (int t = i + 1; t < i + length && t + 1 < count; t++) {
            const uint8_t load = records[t + 1].op;
            if (records[t].op == OP_LOCAL && !(records[t + 1].flags & VM_FLAG_JUMP_TARGET) &&
                (load == OP_LOAD1 || load == OP_LOAD2 || load == OP_LOAD4))
                records[t].op = load == OP_LOAD1 ? OP_LOCAL_LOAD1 : load == OP_LOAD2 ? OP_LOCAL_LOAD2 : OP_LOCAL_LOAD4;
        }
        i += length;
    }
    // a call record holds its return index, which OP_CALL has no immediate for
    for (int i = 0; i < count; i++)
        if (records[i].op == OP_CALL)
            records[i].value = i + 1;
    records[count] = VmInstruction{0, OP_END_OF_CODE, 0, 0, 0, 0};
#ifdef VM_THREADED_DISPATCH
    if (!vm_handlersKnown)
        VM_RunInterpreted(nullptr, 0, nullptr);
    for (int i = 0; i <= count; i++)
        records[i].procEnd = vm_handlerOffsets[records[i].op];
#endif

    vm->codeBase = (uint8_t *)records;
    return true;
}

// ---------------------------------------------------------------------------
// [SECTION] running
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

// Float operations on words, a op b. Where both are NaN the compilers' SSE code
// gives the first, quieted, and so do these; name##Rounded is for a fused
// record's inner result, rounded to a word as its own record would round it.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2_MATH__)
// The instruction itself, so that C cannot swap the operands of + and *: the
// hardware picks the NaN, with no test.
#define FLOAT_OPERATION(name, instruction, op)                  \
    static inline int32_t name(int32_t a, int32_t b) {         \
        float x = AsFloat(a);                                   \
        const float y = AsFloat(b);                             \
        __asm__(instruction " %1, %0" : "+x"(x) : "xm"(y));     \
        return AsInt(x);                                        \
    }                                                           \
    static inline int32_t name##Rounded(int32_t a, int32_t b) { \
        return name(a, b);                                      \
    }
#else
// x87 keeps expressions at 80 bits, and AsFloat(AsInt(x)) may fold back to x.
static inline int32_t AsRoundedInt(float f) {
#if defined(__i386__)
    volatile float rounded = f;
    return AsInt(rounded);
#else
    return AsInt(f);
#endif
}

// C may give either NaN (it may swap the operands of + and *).
static inline int32_t NaNWord(int32_t a, int32_t b, int32_t result) {
    if ((a & 0x7FFFFFFF) > 0x7F800000)
        return a | 0x00400000;
    if ((b & 0x7FFFFFFF) > 0x7F800000)
        return b | 0x00400000;
    return result;
}

#define FLOAT_OPERATION(name, instruction, op)                                        \
    static inline int32_t name(int32_t a, int32_t b) {                               \
        const float result = AsFloat(a) op AsFloat(b);                                \
        return result == result ? AsInt(result) : NaNWord(a, b, AsInt(result));       \
    }                                                                                 \
    static inline int32_t name##Rounded(int32_t a, int32_t b) {                       \
        const float result = AsFloat(a) op AsFloat(b);                                \
        return result == result ? AsRoundedInt(result) : NaNWord(a, b, AsInt(result)); \
    }
#endif
FLOAT_OPERATION(AddF, "addss", +)
FLOAT_OPERATION(SubF, "subss", -)
FLOAT_OPERATION(MulF, "mulss", *)
FLOAT_OPERATION(DivF, "divss", /)
#undef FLOAT_OPERATION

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
static inline bool FrameFits(const uint16_t *frames, uint32_t target, int32_t ps, int32_t startStack) {
    return ps >= 0 && ps <= startStack - frames[target];
}

int32_t VM_RunInterpreted(VirtualMachine *vm, int count, const int32_t *arguments) {
#ifdef VM_THREADED_DISPATCH
    if (!vm_handlersKnown) {
#define FILL(op) vm_handlerOffsets[op] = (int32_t)((const char *)&&op_##op - (const char *)&&op_bad);
        FILL(OP_UNDEF) FILL(OP_IGNORE) FILL(OP_BREAK) FILL(OP_ENTER) FILL(OP_LEAVE) FILL(OP_CALL)
        FILL(OP_PUSH) FILL(OP_POP) FILL(OP_CONST) FILL(OP_LOCAL) FILL(OP_JUMP)
        FILL(OP_EQ) FILL(OP_NE) FILL(OP_LTI) FILL(OP_LEI) FILL(OP_GTI) FILL(OP_GEI)
        FILL(OP_LTU) FILL(OP_LEU) FILL(OP_GTU) FILL(OP_GEU)
        FILL(OP_EQF) FILL(OP_NEF) FILL(OP_LTF) FILL(OP_LEF) FILL(OP_GTF) FILL(OP_GEF)
        FILL(OP_LOAD1) FILL(OP_LOAD2) FILL(OP_LOAD4) FILL(OP_STORE1) FILL(OP_STORE2) FILL(OP_STORE4)
        FILL(OP_ARG) FILL(OP_BLOCK_COPY) FILL(OP_SEX8) FILL(OP_SEX16) FILL(OP_NEGI)
        FILL(OP_ADD) FILL(OP_SUB) FILL(OP_DIVI) FILL(OP_DIVU) FILL(OP_MODI) FILL(OP_MODU)
        FILL(OP_MULI) FILL(OP_MULU) FILL(OP_BAND) FILL(OP_BOR) FILL(OP_BXOR) FILL(OP_BCOM)
        FILL(OP_LSH) FILL(OP_RSHI) FILL(OP_RSHU) FILL(OP_NEGF) FILL(OP_ADDF) FILL(OP_SUBF)
        FILL(OP_DIVF) FILL(OP_MULF) FILL(OP_CVIF) FILL(OP_CVFI)
        FILL(OP_LOCAL_LOAD1) FILL(OP_LOCAL_LOAD2) FILL(OP_LOCAL_LOAD4) FILL(OP_LOCAL_LOAD4_CONST)
        FILL(OP_LOCAL_LOCAL) FILL(OP_LOCAL_LOCAL_LOAD4) FILL(OP_END_OF_CODE)
        FILL(OP_ADD_CONST) FILL(OP_SUB_CONST) FILL(OP_MULI_CONST) FILL(OP_MULU_CONST) FILL(OP_BAND_CONST)
        FILL(OP_BOR_CONST) FILL(OP_BXOR_CONST) FILL(OP_LSH_CONST) FILL(OP_RSHI_CONST) FILL(OP_RSHU_CONST)
        FILL(OP_LOCAL_ADD) FILL(OP_LOCAL_MULI) FILL(OP_LOCAL_BXOR) FILL(OP_LOCAL_ADDF) FILL(OP_LOCAL_SUBF)
        FILL(OP_LOCAL_MULF) FILL(OP_ARG_LOCAL_LOAD4) FILL(OP_LOCAL_CONST_STORE4)
        FILL(OP_LOCAL_LOAD4_ADD_CONST) FILL(OP_LOAD1_OFFSET) FILL(OP_LOAD4_OFFSET) FILL(OP_STORE4_LOCAL_LOAD4)
        FILL(OP_EQ_CONST) FILL(OP_NE_CONST) FILL(OP_LTI_CONST) FILL(OP_LEI_CONST) FILL(OP_GTI_CONST)
        FILL(OP_GEI_CONST) FILL(OP_LTU_CONST) FILL(OP_LEU_CONST) FILL(OP_GTU_CONST) FILL(OP_GEU_CONST)
        FILL(OP_LOCAL_EQ_CONST) FILL(OP_LOCAL_NE_CONST) FILL(OP_LOCAL_LTI_CONST) FILL(OP_LOCAL_LEI_CONST)
        FILL(OP_LOCAL_GTI_CONST) FILL(OP_LOCAL_GEI_CONST) FILL(OP_LOCAL_LTU_CONST) FILL(OP_LOCAL_LEU_CONST)
        FILL(OP_LOCAL_GTU_CONST) FILL(OP_LOCAL_GEU_CONST) FILL(OP_CALL_CONST) FILL(OP_JUMP_CONST)
        FILL(OP_LOCAL_ARG) FILL(OP_CONST_ARG) FILL(OP_LOCAL_ADD_CONST_ARG) FILL(OP_LOCAL_LOCAL_STORE4)
        FILL(OP_LOCAL_STORE4) FILL(OP_LOAD4_ARG) FILL(OP_LOCAL_LOAD4_LOAD4) FILL(OP_LOCAL_UPDATE_CONST)
        FILL(OP_LOCAL_POINTER_STORE4) FILL(OP_LOCALS_ADD) FILL(OP_LOCALS_SUB) FILL(OP_LOCALS_ADDF)
        FILL(OP_LOCALS_SUBF) FILL(OP_LOCALS_MULF)
        FILL(OP_ADD_ARG) FILL(OP_SUB_ARG) FILL(OP_MULI_ARG) FILL(OP_BXOR_ARG) FILL(OP_ADDF_ARG)
        FILL(OP_SUBF_ARG) FILL(OP_MULF_ARG) FILL(OP_DIVF_ARG)
        FILL(OP_LOCALS_ADD_ARG) FILL(OP_LOCALS_SUB_ARG) FILL(OP_LOCALS_ADDF_ARG) FILL(OP_LOCALS_SUBF_ARG)
        FILL(OP_LOCALS_MULF_ARG) FILL(OP_LOCALS_EQ) FILL(OP_LOCALS_NE) FILL(OP_LOCALS_LTI) FILL(OP_LOCALS_LEI)
        FILL(OP_LOCALS_GTI) FILL(OP_LOCALS_GEI) FILL(OP_LOCALS_LTU) FILL(OP_LOCALS_LEU) FILL(OP_LOCALS_GTU)
        FILL(OP_LOCALS_GEU) FILL(OP_CONST_LOCAL_ADDF) FILL(OP_CONST_LOCAL_SUBF) FILL(OP_CONST_LOCAL_MULF)
        FILL(OP_CONST_LOCAL_DIVF) FILL(OP_LOCAL_LOAD4_LOAD4_ARG) FILL(OP_CONST_LOCAL_ADDF_ARG)
        FILL(OP_CONST_LOCAL_SUBF_ARG) FILL(OP_CONST_LOCAL_MULF_ARG) FILL(OP_CONST_LOCAL_DIVF_ARG)
        FILL(OP_POINTED_ADD_ARG) FILL(OP_POINTED_ADDF_ARG) FILL(OP_LOCAL_ADD_ARG) FILL(OP_LOCAL_MULI_ARG)
        FILL(OP_LOCAL_BXOR_ARG) FILL(OP_LOCAL_ADDF_ARG) FILL(OP_LOCAL_SUBF_ARG) FILL(OP_LOCAL_MULF_ARG)
        FILL(OP_STEP_EQ_CONST) FILL(OP_STEP_NE_CONST) FILL(OP_STEP_LTI_CONST) FILL(OP_STEP_LEI_CONST)
        FILL(OP_STEP_GTI_CONST) FILL(OP_STEP_GEI_CONST) FILL(OP_STEP_LTU_CONST) FILL(OP_STEP_LEU_CONST)
        FILL(OP_STEP_GTU_CONST) FILL(OP_STEP_GEU_CONST) FILL(OP_STEP_LOCALS_EQ) FILL(OP_STEP_LOCALS_NE)
        FILL(OP_STEP_LOCALS_LTI) FILL(OP_STEP_LOCALS_LEI) FILL(OP_STEP_LOCALS_GTI) FILL(OP_STEP_LOCALS_GEI)
        FILL(OP_STEP_LOCALS_LTU) FILL(OP_STEP_LOCALS_LEU) FILL(OP_STEP_LOCALS_GTU) FILL(OP_STEP_LOCALS_GEU)
        FILL(OP_ADDF_CONST_ARG) FILL(OP_MULF_CONST_ARG) FILL(OP_LOCALS_MULF_POINTED_ADDF_ARG) FILL(OP_ADDF_ADDF)
        FILL(OP_LOCAL_LOAD4_RETURN) FILL(OP_LOCAL_LOAD4_ADD_CONST_RETURN) FILL(OP_LOCALS_ADD_RETURN)
        FILL(OP_LOCAL_CONST_STORE4_JUMP) FILL(OP_LOCALS_ADDF_ARG_STORE) FILL(OP_LOCALS_MULF_POINTED_ADDF_ARG_STORE)
        FILL(OP_LOCAL_ARG_CALL) FILL(OP_CONST_ARG_CALL) FILL(OP_LOCAL_ADD_CONST_ARG_CALL)
        FILL(OP_ADDRESS_ARG_LOAD4_ARG) FILL(OP_ADDRESS_ARG_SCALED_STORE)
        FILL(OP_SET_EQ_CONST) FILL(OP_SET_NE_CONST) FILL(OP_SET_LTI_CONST) FILL(OP_SET_LEI_CONST)
        FILL(OP_SET_GTI_CONST) FILL(OP_SET_GEI_CONST) FILL(OP_SET_LTU_CONST) FILL(OP_SET_LEU_CONST)
        FILL(OP_SET_GTU_CONST) FILL(OP_SET_GEU_CONST) FILL(OP_LOCAL_ARG_LOCAL_ADD_CONST_ARG)
        FILL(OP_SUMMED_SET_EQ_CONST) FILL(OP_SUMMED_SET_NE_CONST) FILL(OP_SUMMED_SET_LTI_CONST)
        FILL(OP_SUMMED_SET_LEI_CONST) FILL(OP_SUMMED_SET_GTI_CONST) FILL(OP_SUMMED_SET_GEI_CONST)
        FILL(OP_SUMMED_SET_LTU_CONST) FILL(OP_SUMMED_SET_LEU_CONST) FILL(OP_SUMMED_SET_GTU_CONST)
        FILL(OP_SUMMED_SET_GEU_CONST) FILL(OP_LOCALS_MULF_LOCALS_MULF)
        FILL(OP_STORED_EQ_CONST) FILL(OP_STORED_NE_CONST) FILL(OP_STORED_LTI_CONST) FILL(OP_STORED_LEI_CONST)
        FILL(OP_STORED_GTI_CONST) FILL(OP_STORED_GEI_CONST) FILL(OP_STORED_LTU_CONST) FILL(OP_STORED_LEU_CONST)
        FILL(OP_STORED_GTU_CONST) FILL(OP_STORED_GEU_CONST)
#undef FILL
        vm_handlersKnown = true;
    }
    if (!vm)
        return 0;  // the handlers asked for by the preparation
#endif
    // The two top slots live in r0 (the top) and r1 (the one below); memory holds
    // slots 1 .. sp - 2. Pops read up to three slots below sp, hence the deeper lower guard.
    int32_t stackArray[OPSTACK_GUARD + 4 + OPSTACK_SLOTS + OPSTACK_GUARD] = {};
    int32_t *const stack = stackArray + OPSTACK_GUARD + 4;  // slot 0 is never used: sp = stack when empty
    int32_t *sp = stack;                                    // the top slot
    int32_t r0 = 0, r1 = 0;

    const VmInstruction *const records = (const VmInstruction *)vm->codeBase;
    const int32_t *const owner = OwnerTable(vm);
    const uint16_t *const frames = FrameTable(vm);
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
    // the frame's host address, in step with ps: locals, arguments and frame words
    // (their offsets checked at load, ps kept inside the region) are read through it
    uint8_t *frame = data + (uint32_t)ps;

#define PUSH(x)                \
    do {                       \
        int32_t pushed_ = (x); \
        sp[-1] = r1;           \
        r1 = r0;               \
        r0 = pushed_;          \
        sp++;                  \
    } while (0)
#define POP1()       \
    do {             \
        r0 = r1;     \
        r1 = sp[-2]; \
        sp--;        \
    } while (0)
#define POP2()       \
    do {             \
        r0 = sp[-2]; \
        r1 = sp[-3]; \
        sp -= 2;     \
    } while (0)
#define V (ip->value)
#define DEPTH ((int)(sp - stack))
// the depth in bytes, below the base a huge one: one comparison tests both ends
#define DEPTH_BYTES ((uint32_t)((const char *)sp - (const char *)stack))

#ifdef VM_THREADED_DISPATCH
    const char *const handlerBase = (const char *)&&op_bad;
#define OPCODE(op) op_##op:
#define NEXT goto *(const void *)(handlerBase + ip->procEnd)
#define DISPATCH_BEGIN NEXT;
#define DISPATCH_END
#define OPCODE_BAD op_bad:
#else
#define OPCODE(op) case op:
#define NEXT continue
#define DISPATCH_BEGIN switch (ip->op) {
#define DISPATCH_END }
#define OPCODE_BAD default:
#endif

    const VmInstruction *ip = records;
    for (;;) {
        DISPATCH_BEGIN
        OPCODE(OP_UNDEF)
        OPCODE(OP_IGNORE)
            ip++;
            NEXT;
        OPCODE(OP_BREAK)
            vm->breakCount++;
            ip++;
            NEXT;
        OPCODE(OP_ENTER)
        enter: {
            const VmInstruction &ins = *ip;
            ps -= ins.value;
            if (ps <= stackLimit)
                Com_Error(ERROR_DROP, "VM programStack overflow");
            if (DEPTH_BYTES + ins.opStack >= (uint32_t)OPSTACK_SLOTS * 4) {
                // below the base only after a corrupted return: callees would sink further
                if (DEPTH < 0)
                    Com_Error(ERROR_DROP, "Interpreter error: opStack = %ld", (long)DEPTH);
                Com_Error(ERROR_DROP, "VM opStack overflow");
            }
            frame = data + (uint32_t)ps;
            ip++;
            NEXT;
        }
        OPCODE(OP_LEAVE)
        leave: {
            SpendBudget();
            ps += V;
            if (ps > startStack)
                Com_Error(ERROR_DROP, "VM programStack out of range in OP_LEAVE");
            int32_t ret = Read4(data, (uint32_t)ps);
            if ((uint32_t)ret >= instructionCount) {
                if (ret != -1)
                    Com_Error(ERROR_DROP, "VM program counter out of range in OP_LEAVE");
                if (DEPTH != 1)
                    Com_Error(ERROR_DROP, "Interpreter error: opStack = %ld", (long)DEPTH);
                vm->programStack = savedStack;
                return r0;
            }
            if (!FrameFits(frames, (uint32_t)ret, ps, startStack))
                Com_Error(ERROR_DROP, "VM program counter out of range in OP_LEAVE");
            if (DEPTH_BYTES - 4 >= (uint32_t)OPSTACK_SLOTS * 4)
                Com_Error(ERROR_DROP, "Interpreter error: opStack = %ld", (long)DEPTH);
            frame = data + (uint32_t)ps;
            ip = records + ret;
            NEXT;
        }
        // Calls spend no budget: calls alone run out of program stack, and a loop
        // through calls also returns or branches.
        OPCODE(OP_CALL) {
            int32_t target = r0;
            Write4(data, (uint32_t)ps, V);  // the return index
            if (target >= 0) {
                POP1();
                if ((uint32_t)target >= instructionCount)
                    Com_Error(ERROR_DROP, "VM program counter out of range in OP_CALL");
                if (records[target].op != OP_ENTER)
                    Com_Error(ERROR_DROP, "program tried to execute code at bad location inside VM");
                ip = records + target;
                NEXT;
            }
            int32_t number = -target - 1;
            vm->programStack = ps - 8;
            Write4(data, (uint32_t)ps + 4, number);
            VmSyscallArgs args;
            args[0] = number;
            for (int i = 1; i < VM_SYSCALL_ARG_COUNT; i++)
                args[i] = Read4(data, (uint32_t)(ps + 4 + 4 * i));
            r0 = (int32_t)vm->systemCall(args);
            // a forced unload inside the call may have taken the module away
            if (vm->codeBase != (const uint8_t *)records)
                Com_Error(ERROR_DROP, "VM_RunInterpreted: module freed by a system call");
            // the system call may have rewritten module memory, this frame included
            int32_t ret = Read4(data, (uint32_t)ps);
            if ((uint32_t)ret >= instructionCount || !FrameFits(frames, (uint32_t)ret, ps, startStack))
                Com_Error(ERROR_DROP, "VM program counter out of range in OP_CALL");
            if (DEPTH_BYTES - 4 >= (uint32_t)OPSTACK_SLOTS * 4)
                Com_Error(ERROR_DROP, "Interpreter error: opStack = %ld", (long)DEPTH);
            ip = records + ret;
            NEXT;
        }
        OPCODE(OP_PUSH)
            PUSH(0);
            ip++;
            NEXT;
        OPCODE(OP_POP)
            POP1();
            ip++;
            NEXT;
        OPCODE(OP_CONST)
            PUSH(V);
            ip++;
            NEXT;
        OPCODE(OP_LOCAL)
            PUSH(ps + V);
            ip++;
            NEXT;
        OPCODE(OP_JUMP) {
            SpendBudget();
            int32_t target = r0;
            POP1();
            if ((uint32_t)target >= instructionCount)
                Com_Error(ERROR_DROP, "VM program counter out of range in OP_JUMP");
            // only to a marked record of the same procedure, as compiled code does
            if (!(records[target].flags & VM_FLAG_JUMP_TARGET) || owner[target] != owner[ip - records] ||
                records[target].op == OP_ENTER || DEPTH < 0 || DEPTH > OPSTACK_SLOTS)
                Com_Error(ERROR_DROP, "program tried to execute code at bad location inside VM");
            ip = records + target;
            NEXT;
        }

// A branch taken spends from the budget, as a jump does.
#define TAKE_IF(cond, target, length) \
    do {                              \
        if (cond) {                   \
            SpendBudget();            \
            ip = records + (target);  \
        } else {                      \
            ip += (length);           \
        }                             \
    } while (0)

// The integer conditions on a (second) and b (top), for the branch and every fused compare form.
#define INTEGER_CONDITIONS(B, PREFIX, SUFFIX)                                                            \
    B(PREFIX##EQ##SUFFIX, a == b) B(PREFIX##NE##SUFFIX, a != b) B(PREFIX##LTI##SUFFIX, a < b)            \
    B(PREFIX##LEI##SUFFIX, a <= b) B(PREFIX##GTI##SUFFIX, a > b) B(PREFIX##GEI##SUFFIX, a >= b)          \
    B(PREFIX##LTU##SUFFIX, (uint32_t)a < (uint32_t)b) B(PREFIX##LEU##SUFFIX, (uint32_t)a <= (uint32_t)b) \
    B(PREFIX##GTU##SUFFIX, (uint32_t)a > (uint32_t)b) B(PREFIX##GEU##SUFFIX, (uint32_t)a >= (uint32_t)b)

#define BRANCH(op, cond)     \
    OPCODE(op) {             \
        int32_t b = r0;      \
        int32_t a = r1;      \
        POP2();              \
        TAKE_IF(cond, V, 1); \
        NEXT;                \
    }
        INTEGER_CONDITIONS(BRANCH, OP_, )
        // an unordered pair counts as equal
        BRANCH(OP_EQF, !(AsFloat(a) < AsFloat(b) || AsFloat(a) > AsFloat(b)))
        BRANCH(OP_NEF, AsFloat(a) < AsFloat(b) || AsFloat(a) > AsFloat(b))
        BRANCH(OP_LTF, AsFloat(a) < AsFloat(b))
        BRANCH(OP_LEF, AsFloat(a) <= AsFloat(b))
        BRANCH(OP_GTF, AsFloat(a) > AsFloat(b))
        BRANCH(OP_GEF, AsFloat(a) >= AsFloat(b))
#undef BRANCH

        OPCODE(OP_LOAD1)
            r0 = data[(uint32_t)r0 & mask];
            ip++;
            NEXT;
        OPCODE(OP_LOAD2) {
            uint16_t h;
            memcpy(&h, data + ((uint32_t)r0 & mask), 2);
            r0 = h;
            ip++;
            NEXT;
        }
        OPCODE(OP_LOAD4)
            r0 = Read4(data, (uint32_t)r0 & mask);
            ip++;
            NEXT;
        OPCODE(OP_STORE1)
            data[(uint32_t)r1 & mask] = (uint8_t)r0;
            POP2();
            ip++;
            NEXT;
        OPCODE(OP_STORE2) {
            uint16_t h = (uint16_t)r0;
            memcpy(data + ((uint32_t)r1 & mask), &h, 2);
            POP2();
            ip++;
            NEXT;
        }
        OPCODE(OP_STORE4)
            Write4(data, (uint32_t)r1 & mask, r0);
            POP2();
            ip++;
            NEXT;
        OPCODE(OP_ARG)
            Write4(frame, (uint32_t)V, r0);
            POP1();
            ip++;
            NEXT;
        OPCODE(OP_BLOCK_COPY)
            SpendBudgetOnCopy((uint32_t)V);
            VM_BlockCopy(data, mask, (uint32_t)r1, (uint32_t)r0, (uint32_t)V);
            POP2();
            ip++;
            NEXT;
        OPCODE(OP_SEX8)
            r0 = (int8_t)r0;
            ip++;
            NEXT;
        OPCODE(OP_SEX16)
            r0 = (int16_t)r0;
            ip++;
            NEXT;
        OPCODE(OP_NEGI)
            r0 = (int32_t)(0u - (uint32_t)r0);
            ip++;
            NEXT;

#define BINARY(op, expr) \
    OPCODE(op) {         \
        int32_t b = r0;  \
        int32_t a = r1;  \
        (void)a;         \
        (void)b;         \
        r0 = (expr);     \
        r1 = sp[-2];     \
        sp--;            \
        ip++;            \
        NEXT;            \
    }
#define UA ((uint32_t)a)
#define UB ((uint32_t)b)
        BINARY(OP_ADD, (int32_t)(UA + UB))
        BINARY(OP_SUB, (int32_t)(UA - UB))
        // division by zero gives 0, INT_MIN / -1 gives INT_MIN (remainder 0): no trap
        BINARY(OP_DIVI, b == 0 ? 0 : (b == -1 ? (int32_t)(0u - UA) : a / b))
        BINARY(OP_DIVU, b == 0 ? 0 : (int32_t)(UA / UB))
        BINARY(OP_MODI, b == 0 || b == -1 ? 0 : a % b)
        BINARY(OP_MODU, b == 0 ? 0 : (int32_t)(UA % UB))
        BINARY(OP_MULI, (int32_t)(UA * UB))
        BINARY(OP_MULU, (int32_t)(UA * UB))
        BINARY(OP_BAND, a & b)
        BINARY(OP_BOR, a | b)
        BINARY(OP_BXOR, a ^ b)
        BINARY(OP_LSH, (int32_t)(UA << (b & 31)))
        BINARY(OP_RSHI, a >> (b & 31))
        BINARY(OP_RSHU, (int32_t)(UA >> (b & 31)))
        BINARY(OP_ADDF, AddF(a, b))
        BINARY(OP_SUBF, SubF(a, b))
        BINARY(OP_DIVF, DivF(a, b))
        BINARY(OP_MULF, MulF(a, b))
#undef UA
#undef UB
#undef BINARY

        OPCODE(OP_BCOM)
            r0 = ~r0;
            ip++;
            NEXT;
        OPCODE(OP_NEGF)
            r0 = (int32_t)((uint32_t)r0 ^ 0x80000000u);
            ip++;
            NEXT;
        OPCODE(OP_CVIF)
            r0 = AsInt((float)r0);
            ip++;
            NEXT;
        OPCODE(OP_CVFI) {
            float f = AsFloat(r0);
            // NaN and out-of-range values give INT_MIN, as the hardware conversion does
            r0 = (f >= -2147483648.0f && f < 2147483648.0f) ? (int32_t)f : INT32_MIN;
            ip++;
            NEXT;
        }

        OPCODE(OP_LOCAL_LOAD1)
            PUSH(frame[(uint32_t)V]);
            ip += 2;
            NEXT;
        OPCODE(OP_LOCAL_LOAD2) {
            uint16_t h;
            memcpy(&h, frame + (uint32_t)V, 2);
            PUSH(h);
            ip += 2;
            NEXT;
        }
        OPCODE(OP_LOCAL_LOAD4)
            PUSH(Read4(frame, (uint32_t)V));
            ip += 2;
            NEXT;
        OPCODE(OP_LOCAL_LOAD4_CONST)
            PUSH(Read4(frame, (uint32_t)V));
            PUSH(ip[2].value);
            ip += 3;
            NEXT;
        OPCODE(OP_LOCAL_LOCAL)
            PUSH(ps + V);
            PUSH(ps + ip[1].value);
            ip += 2;
            NEXT;
        OPCODE(OP_LOCAL_LOCAL_LOAD4)
            PUSH(ps + V);
            PUSH(Read4(frame, (uint32_t)ip[1].value));
            ip += 3;
            NEXT;

#define WITH_CONST(op, expr)             \
    OPCODE(op) {                         \
        const uint32_t a = (uint32_t)r0; \
        const uint32_t c = (uint32_t)V;  \
        r0 = (int32_t)(expr);            \
        ip += 2;                         \
        NEXT;                            \
    }
        WITH_CONST(OP_ADD_CONST, a + c)
        WITH_CONST(OP_SUB_CONST, a - c)
        WITH_CONST(OP_MULI_CONST, a * c)
        WITH_CONST(OP_MULU_CONST, a * c)
        WITH_CONST(OP_BAND_CONST, a & c)
        WITH_CONST(OP_BOR_CONST, a | c)
        WITH_CONST(OP_BXOR_CONST, a ^ c)
        WITH_CONST(OP_LSH_CONST, a << (c & 31))
        WITH_CONST(OP_RSHI_CONST, (int32_t)a >> (c & 31))
        WITH_CONST(OP_RSHU_CONST, a >> (c & 31))
#undef WITH_CONST

#define WITH_LOCAL(op, expr)                          \
    OPCODE(op) {                                      \
        const int32_t a = r0;                         \
        const int32_t b = Read4(frame, (uint32_t)V);  \
        r0 = (expr);                                  \
        ip += 3;                                      \
        NEXT;                                         \
    }                                                 \
    OPCODE(op##_ARG) {                                \
        const int32_t a = r0;                         \
        const int32_t b = Read4(frame, (uint32_t)V);  \
        Write4(frame, (uint32_t)ip[3].value, (expr)); \
        POP1();                                       \
        ip += 4;                                      \
        NEXT;                                         \
    }
        WITH_LOCAL(OP_LOCAL_ADD, (int32_t)((uint32_t)a + (uint32_t)b))
        WITH_LOCAL(OP_LOCAL_MULI, (int32_t)((uint32_t)a * (uint32_t)b))
        WITH_LOCAL(OP_LOCAL_BXOR, a ^ b)
        WITH_LOCAL(OP_LOCAL_ADDF, AddF(a, b))
        WITH_LOCAL(OP_LOCAL_SUBF, SubF(a, b))
        WITH_LOCAL(OP_LOCAL_MULF, MulF(a, b))
#undef WITH_LOCAL

        OPCODE(OP_ARG_LOCAL_LOAD4)
            Write4(frame, (uint32_t)V, r0);
            r0 = Read4(frame, (uint32_t)ip[1].value);
            ip += 3;
            NEXT;
        OPCODE(OP_LOCAL_CONST_STORE4)
            Write4(data, (uint32_t)(ps + V) & mask, ip[1].value);
            ip += 3;
            NEXT;
        OPCODE(OP_LOCAL_CONST_STORE4_JUMP)
            Write4(data, (uint32_t)(ps + V) & mask, ip[1].value);
            ip += 3;
            goto jump_const;
        OPCODE(OP_LOCAL_LOAD4_RETURN)
            PUSH(Read4(frame, (uint32_t)V));
            ip += 2;
            goto leave;
        OPCODE(OP_LOCAL_LOAD4_ADD_CONST_RETURN)
            PUSH((int32_t)((uint32_t)Read4(frame, (uint32_t)V) + (uint32_t)ip[2].value));
            ip += 4;
            goto leave;
        OPCODE(OP_LOCALS_ADD_RETURN)
            PUSH((int32_t)((uint32_t)Read4(frame, (uint32_t)V) + (uint32_t)Read4(frame, (uint32_t)ip[2].value)));
            ip += 5;
            goto leave;

        OPCODE(OP_LOCAL_LOAD4_ADD_CONST)
            PUSH((int32_t)((uint32_t)Read4(frame, (uint32_t)V) + (uint32_t)ip[2].value));
            ip += 4;
            NEXT;
        OPCODE(OP_LOAD1_OFFSET)
            r0 = data[((uint32_t)r0 + (uint32_t)V) & mask];
            ip += 3;
            NEXT;
        OPCODE(OP_LOAD4_OFFSET)
            r0 = Read4(data, ((uint32_t)r0 + (uint32_t)V) & mask);
            ip += 3;
            NEXT;
        OPCODE(OP_STORE4_LOCAL_LOAD4)
            Write4(data, (uint32_t)r1 & mask, r0);
            r1 = sp[-2];
            r0 = Read4(frame, (uint32_t)ip[1].value);
            sp--;
            ip += 3;
            NEXT;

#define BRANCH_CONST(op, cond)         \
    OPCODE(op) {                       \
        const int32_t a = r0;          \
        const int32_t b = V;           \
        POP1();                        \
        TAKE_IF(cond, ip[1].value, 2); \
        NEXT;                          \
    }
        INTEGER_CONDITIONS(BRANCH_CONST, OP_, _CONST)
#undef BRANCH_CONST

// a local compared with a constant, its records from ip[k] on, after a step
// (the store of OP_STORED_EQ_CONST ... may write the local compared: it goes first)
#define LOCAL_BRANCH_CONST_AT(op, cond, step, k)               \
    OPCODE(op) {                                               \
        step;                                                  \
        const int32_t a = Read4(frame, (uint32_t)ip[k].value); \
        const int32_t b = ip[(k) + 2].value;                   \
        TAKE_IF(cond, ip[(k) + 3].value, (k) + 4);             \
        NEXT;                                                  \
    }
#define LOCAL_BRANCH_CONST(op, cond) LOCAL_BRANCH_CONST_AT(op, cond, (void)0, 0)
#define STORED_BRANCH_CONST(op, cond) \
    LOCAL_BRANCH_CONST_AT(op, cond, LOCAL_LOCAL_STORE4(), 4)
#define LOCAL_LOCAL_STORE4() \
    Write4(data, ((uint32_t)ps + (uint32_t)V) & mask, Read4(frame, (uint32_t)ip[1].value))
        INTEGER_CONDITIONS(LOCAL_BRANCH_CONST, OP_LOCAL_, _CONST)
        INTEGER_CONDITIONS(STORED_BRANCH_CONST, OP_STORED_, _CONST)
#undef LOCAL_LOCAL_STORE4
#undef STORED_BRANCH_CONST
#undef LOCAL_BRANCH_CONST
#undef LOCAL_BRANCH_CONST_AT

// a comparison's value to a local, its records from ip[k] on, after a step;
// the branch or the jump is taken, whichever store runs
#define SET_CONST_AT(op, cond, step, k)                                              \
    OPCODE(op) {                                                                     \
        step;                                                                        \
        const int32_t a = Read4(frame, (uint32_t)ip[k].value);                       \
        const int32_t b = ip[(k) + 2].value;                                         \
        const VmInstruction *const set = (cond) ? ip + (k) + 9 : ip + (k) + 4;       \
        SpendBudget();                                                               \
        Write4(data, ((uint32_t)ps + (uint32_t)set[0].value) & mask, set[1].value);  \
        ip += (k) + 12;                                                              \
        NEXT;                                                                        \
    }
#define SET_CONST(op, cond) SET_CONST_AT(op, cond, (void)0, 0)
#define SUMMED_SET_CONST(op, cond) SET_CONST_AT(op, cond, LOCAL_ADD_ARG(), 4)
#define LOCAL_ADD_ARG()                                                                    \
    do {                                                                                   \
        const int32_t sum = (int32_t)((uint32_t)r0 + (uint32_t)Read4(frame, (uint32_t)V)); \
        Write4(frame, (uint32_t)ip[3].value, sum);                                         \
        POP1();                                                                            \
    } while (0)
        INTEGER_CONDITIONS(SET_CONST, OP_SET_, _CONST)
        INTEGER_CONDITIONS(SUMMED_SET_CONST, OP_SUMMED_SET_, _CONST)
#undef LOCAL_ADD_ARG
#undef SUMMED_SET_CONST
#undef SET_CONST
#undef SET_CONST_AT

        OPCODE(OP_CALL_CONST)
        call_const:
            // the target pushed and popped at once; OP_ENTER there does the tests
            Write4(frame, 0, ip[1].value);
            ip = records + V;
            goto enter;
        OPCODE(OP_JUMP_CONST)
        jump_const:
            SpendBudget();
            ip = records + V;
            NEXT;
#define LOCAL_UPDATE()                      \
    Write4(data, (uint32_t)(ps + V) & mask, \
           (int32_t)((uint32_t)Read4(frame, (uint32_t)ip[1].value) + (uint32_t)ip[3].value))
        OPCODE(OP_LOCAL_UPDATE_CONST)
            LOCAL_UPDATE();
            ip += 6;
            NEXT;
#define ARGUMENT(op, offset, value, length)              \
    OPCODE(op)                                          \
        Write4(frame, (uint32_t)(offset), (value));     \
        ip += (length);                                 \
        NEXT;                                           \
    OPCODE(op##_CALL)                                   \
        Write4(frame, (uint32_t)(offset), (value));     \
        ip += (length);                                 \
        goto call_const;
        ARGUMENT(OP_LOCAL_ARG, ip[2].value, Read4(frame, (uint32_t)V), 3)
        ARGUMENT(OP_CONST_ARG, ip[1].value, V, 2)
        ARGUMENT(OP_LOCAL_ADD_CONST_ARG, ip[4].value,
                 (int32_t)((uint32_t)Read4(frame, (uint32_t)V) + (uint32_t)ip[2].value), 5)
#undef ARGUMENT
        OPCODE(OP_LOCAL_ARG_LOCAL_ADD_CONST_ARG)
            Write4(frame, (uint32_t)ip[2].value, Read4(frame, (uint32_t)V));
            Write4(frame, (uint32_t)ip[7].value,
                   (int32_t)((uint32_t)Read4(frame, (uint32_t)ip[3].value) + (uint32_t)ip[5].value));
            ip += 8;
            NEXT;
        OPCODE(OP_ADDRESS_ARG_LOAD4_ARG) {
            const int32_t address = (int32_t)((uint32_t)Read4(frame, (uint32_t)V) + (uint32_t)ip[2].value);
            Write4(frame, (uint32_t)ip[4].value, address);
            Write4(frame, (uint32_t)ip[8].value, Read4(data, (uint32_t)address & mask));
            ip += 9;
            NEXT;
        }
        OPCODE(OP_ADDRESS_ARG_SCALED_STORE)
            Write4(frame, (uint32_t)ip[4].value,
                   (int32_t)((uint32_t)Read4(frame, (uint32_t)V) + (uint32_t)ip[2].value));
            ip += 5;
            goto scaled_step_store;
        OPCODE(OP_LOCAL_LOCAL_STORE4)
            Write4(data, (uint32_t)(ps + V) & mask, Read4(frame, (uint32_t)ip[1].value));
            ip += 4;
            NEXT;
        OPCODE(OP_LOCAL_STORE4)
            Write4(data, (uint32_t)r0 & mask, Read4(frame, (uint32_t)V));
            POP1();
            ip += 3;
            NEXT;
        OPCODE(OP_LOAD4_ARG)
            Write4(frame, (uint32_t)ip[1].value, Read4(data, (uint32_t)r0 & mask));
            POP1();
            ip += 2;
            NEXT;
        OPCODE(OP_LOCAL_LOAD4_LOAD4)
            PUSH(Read4(data, (uint32_t)Read4(frame, (uint32_t)V) & mask));
            ip += 3;
            NEXT;

        OPCODE(OP_LOCAL_POINTER_STORE4)
        pointer_store4:
            Write4(data, (uint32_t)Read4(frame, (uint32_t)V) & mask,
                   Read4(frame, (uint32_t)ip[2].value));
            ip += 5;
            NEXT;

#define LOCALS(op, expr)                                       \
    OPCODE(op) {                                               \
        const int32_t a = Read4(frame, (uint32_t)V);           \
        const int32_t b = Read4(frame, (uint32_t)ip[2].value); \
        PUSH(expr);                                            \
        ip += 5;                                               \
        NEXT;                                                  \
    }                                                          \
    OPCODE(op##_ARG) {                                         \
        const int32_t a = Read4(frame, (uint32_t)V);           \
        const int32_t b = Read4(frame, (uint32_t)ip[2].value); \
        Write4(frame, (uint32_t)ip[5].value, (expr));          \
        ip += 6;                                               \
        NEXT;                                                  \
    }
        LOCALS(OP_LOCALS_ADD, (int32_t)((uint32_t)a + (uint32_t)b))
        LOCALS(OP_LOCALS_SUB, (int32_t)((uint32_t)a - (uint32_t)b))
        LOCALS(OP_LOCALS_ADDF, AddF(a, b))
        LOCALS(OP_LOCALS_SUBF, SubF(a, b))
        LOCALS(OP_LOCALS_MULF, MulF(a, b))
#undef LOCALS
        OPCODE(OP_LOCALS_MULF_LOCALS_MULF) {
            const int32_t x = Read4(frame, (uint32_t)V), y = Read4(frame, (uint32_t)ip[2].value);
            PUSH(MulF(x, y));
            const int32_t u = Read4(frame, (uint32_t)ip[5].value), w = Read4(frame, (uint32_t)ip[7].value);
            PUSH(MulF(u, w));
            ip += 10;
            NEXT;
        }

#define BINARY_ARG(op, expr)                          \
    OPCODE(op) {                                      \
        const int32_t b = r0;                         \
        const int32_t a = r1;                         \
        Write4(frame, (uint32_t)ip[1].value, (expr)); \
        POP2();                                       \
        ip += 2;                                      \
        NEXT;                                         \
    }
        BINARY_ARG(OP_ADD_ARG, (int32_t)((uint32_t)a + (uint32_t)b))
        BINARY_ARG(OP_SUB_ARG, (int32_t)((uint32_t)a - (uint32_t)b))
        BINARY_ARG(OP_MULI_ARG, (int32_t)((uint32_t)a * (uint32_t)b))
        BINARY_ARG(OP_BXOR_ARG, a ^ b)
        BINARY_ARG(OP_ADDF_ARG, AddF(a, b))
        BINARY_ARG(OP_SUBF_ARG, SubF(a, b))
        BINARY_ARG(OP_MULF_ARG, MulF(a, b))
        BINARY_ARG(OP_DIVF_ARG, DivF(a, b))
#undef BINARY_ARG

#define LOCALS_BRANCH(op, cond)                                \
    OPCODE(op) {                                               \
        const int32_t a = Read4(frame, (uint32_t)V);           \
        const int32_t b = Read4(frame, (uint32_t)ip[2].value); \
        TAKE_IF(cond, ip[4].value, 5);                         \
        NEXT;                                                  \
    }
        INTEGER_CONDITIONS(LOCALS_BRANCH, OP_LOCALS_, )
#undef LOCALS_BRANCH

// the step, then the test as its own fused record would run it, from record 6 on
#define STEP_BRANCH(op, cond, second, target, length)          \
    OPCODE(op) {                                               \
        LOCAL_UPDATE();                                        \
        const int32_t a = Read4(frame, (uint32_t)ip[6].value); \
        const int32_t b = (second);                            \
        TAKE_IF(cond, target, length);                         \
        NEXT;                                                  \
    }
#define STEP_BRANCH_CONST(op, cond) STEP_BRANCH(op, cond, ip[8].value, ip[9].value, 10)
#define STEP_BRANCH_LOCALS(op, cond) \
    STEP_BRANCH(op, cond, Read4(frame, (uint32_t)ip[8].value), ip[10].value, 11)
        INTEGER_CONDITIONS(STEP_BRANCH_CONST, OP_STEP_, _CONST)
        INTEGER_CONDITIONS(STEP_BRANCH_LOCALS, OP_STEP_LOCALS_, )
#undef STEP_BRANCH_CONST
#undef STEP_BRANCH_LOCALS
#undef STEP_BRANCH
#undef LOCAL_UPDATE
#undef TAKE_IF
#undef INTEGER_CONDITIONS

#define CONST_LOCAL(op, operation)                                    \
    OPCODE(op) {                                                      \
        const int32_t x = V, y = Read4(frame, (uint32_t)ip[1].value); \
        PUSH(operation(x, y));                                        \
        ip += 4;                                                      \
        NEXT;                                                         \
    }                                                                 \
    OPCODE(op##_ARG) {                                                \
        const int32_t x = V, y = Read4(frame, (uint32_t)ip[1].value); \
        Write4(frame, (uint32_t)ip[4].value, operation(x, y));        \
        ip += 5;                                                      \
        NEXT;                                                         \
    }
        CONST_LOCAL(OP_CONST_LOCAL_ADDF, AddF)
        CONST_LOCAL(OP_CONST_LOCAL_SUBF, SubF)
        CONST_LOCAL(OP_CONST_LOCAL_MULF, MulF)
        CONST_LOCAL(OP_CONST_LOCAL_DIVF, DivF)
#undef CONST_LOCAL

#define POINTED_ARG(op, expr)                                                      \
    OPCODE(op) {                                                                   \
        const int32_t a = r0;                                                      \
        const int32_t b = Read4(data, (uint32_t)Read4(frame, (uint32_t)V) & mask); \
        Write4(frame, (uint32_t)ip[4].value, (expr));                              \
        POP1();                                                                    \
        ip += 5;                                                                   \
        NEXT;                                                                      \
    }
        POINTED_ARG(OP_POINTED_ADD_ARG, (int32_t)((uint32_t)a + (uint32_t)b))
        POINTED_ARG(OP_POINTED_ADDF_ARG, AddF(a, b))
#undef POINTED_ARG
// the product as a word, rounded before the add as the two records round it
#define SCALED_STEP(then)                                                                      \
    {                                                                                          \
        const int32_t x = Read4(frame, (uint32_t)V), y = Read4(frame, (uint32_t)ip[2].value);  \
        const int32_t product = MulFRounded(x, y);                                             \
        const int32_t b = Read4(data, (uint32_t)Read4(frame, (uint32_t)ip[5].value) & mask);   \
        Write4(frame, (uint32_t)ip[9].value, AddF(product, b));                                \
        ip += 10;                                                                              \
        then;                                                                                  \
    }
        OPCODE(OP_LOCALS_MULF_POINTED_ADDF_ARG)
            SCALED_STEP(NEXT)
        OPCODE(OP_LOCALS_MULF_POINTED_ADDF_ARG_STORE)
        scaled_step_store:
            SCALED_STEP(goto pointer_store4)
#undef SCALED_STEP
        OPCODE(OP_LOCALS_ADDF_ARG_STORE)
        {
            const int32_t x = Read4(frame, (uint32_t)V), y = Read4(frame, (uint32_t)ip[2].value);
            Write4(frame, (uint32_t)ip[5].value, AddF(x, y));
        }
            ip += 6;
            goto pointer_store4;
        OPCODE(OP_ADDF_ADDF) {
            // the inner sum as a word, rounded as the first record rounds it
            const int32_t inner = AddFRounded(r1, r0);
            r0 = AddF(sp[-2], inner);
            r1 = sp[-3];
            sp -= 2;
            ip += 2;
            NEXT;
        }
        OPCODE(OP_ADDF_CONST_ARG)
            Write4(frame, (uint32_t)ip[2].value, AddF(r0, V));
            POP1();
            ip += 3;
            NEXT;
        OPCODE(OP_MULF_CONST_ARG)
            Write4(frame, (uint32_t)ip[2].value, MulF(r0, V));
            POP1();
            ip += 3;
            NEXT;

        OPCODE(OP_LOCAL_LOAD4_LOAD4_ARG)
            Write4(frame, (uint32_t)ip[3].value,
                   Read4(data, (uint32_t)Read4(frame, (uint32_t)V) & mask));
            ip += 4;
            NEXT;

        OPCODE(OP_END_OF_CODE)
        OPCODE_BAD
            Com_Error(ERROR_DROP, "program tried to execute code outside VM");
        DISPATCH_END
    }
#undef PUSH
#undef POP1
#undef POP2
#undef V
#undef DEPTH
#undef DEPTH_BYTES
#undef OPCODE
#undef OPCODE_BAD
#undef NEXT
#undef DISPATCH_BEGIN
#undef DISPATCH_END
}
