// The instruction set table shared by the verifier and both back ends.
#include "vm/vm_local.h"

// Holds one row per opcode in a macro list and expands it three times: into the number table
// vm_opInfo, into the name table vm_opNames, and into a count checked at compile time. Both tables
// are indexed by opcode byte, so the rows must stand in VmOpcode order. Operands are 4 bytes, so a
// row's stack change plus 4 times its pops is what it pushes: OP_ADD gives -4 + 8 = 4, one result,
// and a branch gives -8 + 8 = 0.
#define OPS(X)                                                                                    \
    X(OP_UNDEF, 0, 0, 0, false) X(OP_IGNORE, 0, 0, 0, false) X(OP_BREAK, 0, 0, 0, false)          \
    X(OP_ENTER, 4, 0, 0, false) X(OP_LEAVE, 4, -4, 1, false) X(OP_CALL, 0, 0, 1, false)            \
    X(OP_PUSH, 0, 4, 0, false) X(OP_POP, 0, -4, 1, false) X(OP_CONST, 4, 4, 0, false)              \
    X(OP_LOCAL, 4, 4, 0, false) X(OP_JUMP, 0, -4, 1, false)                                        \
    X(OP_EQ, 4, -8, 2, true) X(OP_NE, 4, -8, 2, true) X(OP_LTI, 4, -8, 2, true)                    \
    X(OP_LEI, 4, -8, 2, true) X(OP_GTI, 4, -8, 2, true) X(OP_GEI, 4, -8, 2, true)                  \
    X(OP_LTU, 4, -8, 2, true) X(OP_LEU, 4, -8, 2, true) X(OP_GTU, 4, -8, 2, true)                  \
    X(OP_GEU, 4, -8, 2, true) X(OP_EQF, 4, -8, 2, true) X(OP_NEF, 4, -8, 2, true)                  \
    X(OP_LTF, 4, -8, 2, true) X(OP_LEF, 4, -8, 2, true) X(OP_GTF, 4, -8, 2, true)                  \
    X(OP_GEF, 4, -8, 2, true) X(OP_LOAD1, 0, 0, 1, false) X(OP_LOAD2, 0, 0, 1, false)              \
    X(OP_LOAD4, 0, 0, 1, false) X(OP_STORE1, 0, -8, 2, false) X(OP_STORE2, 0, -8, 2, false)        \
    X(OP_STORE4, 0, -8, 2, false) X(OP_ARG, 1, -4, 1, false) X(OP_BLOCK_COPY, 4, -8, 2, false)     \
    X(OP_SEX8, 0, 0, 1, false) X(OP_SEX16, 0, 0, 1, false) X(OP_NEGI, 0, 0, 1, false)              \
    X(OP_ADD, 0, -4, 2, false) X(OP_SUB, 0, -4, 2, false) X(OP_DIVI, 0, -4, 2, false)              \
    X(OP_DIVU, 0, -4, 2, false) X(OP_MODI, 0, -4, 2, false) X(OP_MODU, 0, -4, 2, false)            \
    X(OP_MULI, 0, -4, 2, false) X(OP_MULU, 0, -4, 2, false) X(OP_BAND, 0, -4, 2, false)            \
    X(OP_BOR, 0, -4, 2, false) X(OP_BXOR, 0, -4, 2, false) X(OP_BCOM, 0, 0, 1, false)              \
    X(OP_LSH, 0, -4, 2, false) X(OP_RSHI, 0, -4, 2, false) X(OP_RSHU, 0, -4, 2, false)             \
    X(OP_NEGF, 0, 0, 1, false) X(OP_ADDF, 0, -4, 2, false) X(OP_SUBF, 0, -4, 2, false)             \
    X(OP_DIVF, 0, -4, 2, false) X(OP_MULF, 0, -4, 2, false) X(OP_CVIF, 0, 0, 1, false)             \
    X(OP_CVFI, 0, 0, 1, false)

// Drops the name, so position alone ties a row to its opcode.
#define INFO(name, imm, stack, pops, branch) {imm, stack, pops, branch},
#define NAME(name, imm, stack, pops, branch) #name,

const OpcodeInfo vm_opInfo[OP_MAX] = {OPS(INFO)};
const char *const vm_opNames[OP_MAX] = {OPS(NAME)};

// Each row sits at its opcode's number.
#define CHECK(name, imm, stack, pops, branch) +1
// CHECK turns each row into +1, so the sum is the row count, 60. This catches a missing or doubled
// row but not two swapped ones, which would exchange their immediates and stack changes.
static_assert(0 OPS(CHECK) == OP_MAX, "one table row per opcode");
