// Decoding a code segment into instruction records, checking them, marking
// jump targets and fixing a few known module builds. Both back ends run this
// on their own copy of the records; what passes here is what they rely on.
#include <cstring>

#include "core/core.h"
#include "vm/vm_local.h"

// Turns the bytes of a code segment into fixed-size records, then checks them and marks where
// jumps may land. VM_LoadInstructions must run first, because VM_CheckInstructions reads the
// depths and jump constants it stored. Both return null on success or a text in this one buffer,
// which the next failure overwrites. VM_CheckInstructions also writes to the records: flags,
// procedure ends and, in each OP_ENTER, the deepest stack depth. VM_PatchKnownModules edits
// records and data at fixed places once a module's identity matches a listed build.
static char vm_verifyError[256];

static const char *VerifyFail(const char *format, ...) Y_PRINTF(1, 2);
static const char *VerifyFail(const char *format, ...) {
    va_list args;
    va_start(args, format);
    Y_vsnprintf(vm_verifyError, sizeof(vm_verifyError), format, args);
    va_end(args);
    return vm_verifyError;
}

// The depth an instruction starts at. After checking, an OP_ENTER record holds
// its procedure's deepest depth instead; its own start depth is always 0.
static int StartDepth(const VmInstruction &ins) {
    // For an OP_ENTER not yet reached, the 0 is an assumption that VM_CheckInstructions makes good
    // when it gets there, by rejecting any other depth.
    return ins.op == OP_ENTER ? 0 : ins.opStack;
}

// Depth is summed in file order, not along jumps. That works because VM_CheckInstructions lets
// branches and jumps leave depth 0 and land only on records that start at 0.
const char *VM_LoadInstructions(const uint8_t *code, int codeLength, int instructionCount,
                                VmInstruction *records) {
    int pos = 0;
    int depth = 0;  // full width: an underflow must not wrap into a valid depth
    for (int i = 0; i < instructionCount; i++) {
        if (pos >= codeLength)
            return VerifyFail("code_pos > code_end");
        int op = code[pos];
        if (op >= OP_MAX)
            return VerifyFail("bad opcode %02X at offset %d", op, pos);
        pos++;
        int immediate = vm_opInfo[op].immediate;
        // pos is at most codeLength here, so the subtraction cannot go negative. An OP_CONST
        // opcode in the last byte gives 4 > 0 and fails before its immediate is read.
        if (immediate > codeLength - pos)
            return VerifyFail("code_pos > code_end");
        int32_t value = 0;
        // Built byte by byte because immediates are unaligned in the code and little-endian
        // whatever the host.
        if (immediate == 4)
            value = (int32_t)((uint32_t)code[pos] | (uint32_t)code[pos + 1] << 8 |
                              (uint32_t)code[pos + 2] << 16 | (uint32_t)code[pos + 3] << 24);
        else if (immediate == 1)
            value = code[pos];
        pos += immediate;

        VmInstruction &ins = records[i];
        ins.op = (uint8_t)op;
        ins.value = value;
        ins.opStack = (uint8_t)depth;
        ins.flags = 0;
        ins.spare = 0;
        ins.procEnd = 0;
        // Lets the check and the back ends read a constant jump's target from the OP_JUMP itself.
        // No checked jump can land between the two records, since targets need depth 0 and OP_JUMP
        // must start at 4.
        if (op == OP_JUMP && i > 0 && records[i - 1].op == OP_CONST)
            ins.value = records[i - 1].value;

        depth += vm_opInfo[op].stack;
        if (depth < 0)
            return VerifyFail("opStack underflow at %i", i);
        // The deepest depth let through is 116 (116 + 4 = 120 fails), so it fits the record's
        // uint8_t.
        if (depth >= VM_MAX_OPSTACK_DEPTH)
            return VerifyFail("opStack overflow at %i", i);
    }
    // Code bytes left over after the last counted instruction are ignored.
    return nullptr;
}

// Checks a branch or constant jump target against the reachable range.
static const char *CheckTarget(const VmInstruction *records, int target, int at, int rangeStart,
                               int rangeEnd) {
    // Both ends are inclusive. An empty run has rangeEnd = rangeStart - 1, so every target fails,
    // and records[target] is read only after this test.
    if (target < rangeStart || target > rangeEnd)
        return VerifyFail("jump target %i at %i is out of range (%i,%i)", target, at, rangeStart,
                          rangeEnd);
    if (StartDepth(records[target]) != 0)
        return VerifyFail("jump target %i has bad opStack %i", target, StartDepth(records[target]));
    return nullptr;
}

static bool MarkFromList(VmInstruction *records, int instructionCount, const int32_t *jumpTargets,
                         int numJumpTargets) {
    // The whole list is tested before the first mark is set, so a rejected list leaves no marks
    // behind when the caller falls back to MarkByDepth.
    for (int n = 0; n < numJumpTargets; n++) {
        int32_t target = jumpTargets[n];
        if (target < 0 || target >= instructionCount) {
            Com_Print("^3jump target %i set on instruction %i that is out of range [0..%i]\n", n,
                      target, instructionCount - 1);
            return false;
        }
        if (StartDepth(records[target]) != 0) {
            Com_Print("^3jump target %i set on instruction %i (%s) with bad opStack %i\n", n, target,
                      vm_opNames[records[target].op], StartDepth(records[target]));
            return false;
        }
    }
    for (int n = 0; n < numJumpTargets; n++)
        records[jumpTargets[n]].flags |= VM_FLAG_JUMP_TARGET;
    return true;
}

// Without a usable list, every depth-0 instruction of a procedure that holds
// a computed jump may be a target.
static void MarkByDepth(VmInstruction *records, int instructionCount) {
    // Needs the computed-jump flags from a finished VM_CheckInstructions loop: a procedure's flag
    // sits on its OP_ENTER, so marking starts at the top even if the jump comes late.
    bool computed = false;
    for (int i = 0; i < instructionCount; i++) {
        VmInstruction &ins = records[i];
        if (ins.op == OP_ENTER)
            computed = (ins.flags & VM_FLAG_COMPUTED_JUMP) != 0;
        else if (ins.flags & VM_FLAG_COMPUTED_JUMP)
            computed = true;
        if (computed && StartDepth(ins) == 0)
            ins.flags |= VM_FLAG_JUMP_TARGET;
        if (StartDepth(ins) != 0)
            ins.flags &= (uint8_t)~VM_FLAG_JUMP_TARGET;
    }
}

// If from is itself an OP_ENTER, or equals count, the result is from - 1, an empty run. An image
// that opens with OP_ENTER gives -1 for from = 0.
int VM_OutsideRunEnd(const VmInstruction *records, int count, int from) {
    int i = from;
    while (i < count && records[i].op != OP_ENTER)
        i++;
    return i - 1;
}

const char *VM_CheckInstructions(VmInstruction *records, int instructionCount,
                                 const int32_t *jumpTargets, int numJumpTargets, int dataLength) {
    int proc = -1;         // the open procedure's OP_ENTER
    // Stays 0 outside procedures, which makes every OP_ARG there fail and allows only an OP_LEAVE
    // of 0.
    int frameSize = 0;
    int maxDepth = 0;
    int rangeStart = 0;    // indices a jump may reach
    // outside procedures a branch stays in its run: into a procedure it would
    // run that body with the wrong frame
    int rangeEnd = VM_OutsideRunEnd(records, instructionCount, 0);
    bool seenProc = false;
    int prevOp = -1;

    for (int i = 0; i < instructionCount; i++) {
        VmInstruction &ins = records[i];
        int depth = ins.opStack;  // not yet replaced by a procedure's deepest depth
        int op = ins.op;
        int32_t v = ins.value;
        bool afterConst = i > 0 && prevOp == OP_CONST;

        if (proc >= 0 && depth > maxDepth)
            maxDepth = depth;

        switch (op) {
        case OP_ENTER: {
            // Records may precede the first procedure, but after it an OP_ENTER must directly
            // follow an OP_LEAVE.
            if (proc >= 0 || (seenProc && prevOp != OP_LEAVE))
                return VerifyFail("missing proc end before %i", i);
            if (depth != 0)
                return VerifyFail("bad entry opstack %i at %i", depth, i);
            // a negative frame would move the stack up, past the region's end
            if (v < 0 || (v & 3) || v > 0xFFFF)
                return VerifyFail("bad entry programStack %i at %i", v, i);
            ins.flags |= VM_FLAG_JUMP_TARGET;
            int end = -1;
            // The first OP_PUSH, OP_LEAVE pair is the end; an OP_LEAVE after anything else is an
            // early return. If the scan runs on into the next procedure, that one's OP_ENTER is
            // rejected because this one is still open.
            for (int j = i + 1; j + 1 < instructionCount; j++) {
                if (records[j].op == OP_PUSH && records[j + 1].op == OP_LEAVE) {
                    end = j;
                    break;
                }
            }
            if (end < 0)
                return VerifyFail("missing end proc for %i", i);
            proc = i;
            seenProc = true;
            frameSize = v;
            maxDepth = 0;
            // Set ahead of the walk so that forward branches can be checked at once. With OP_ENTER
            // at 10 and the closing OP_PUSH at 20, jumps may reach 11 to 20: neither the OP_ENTER,
            // which would open a second frame, nor the final OP_LEAVE.
            rangeStart = i + 1;
            rangeEnd = end;
            ins.procEnd = end;
            break;
        }
        case OP_LEAVE:
            // OP_LEAVE must give back exactly the frame that OP_ENTER took, or the caller would
            // resume with a shifted programStack.
            if (v != frameSize)
                return VerifyFail("bad programStack %i at %i", v, i);
            if (depth != 4)
                return VerifyFail("bad opStack %i at %i", depth, i);
            if (frameSize & 3)
                return VerifyFail("bad return programStack %i at %i", frameSize, i);
            if (prevOp == OP_PUSH) {
                if (proc < 0)
                    return VerifyFail("unexpected proc end at %i", i);
                // From here on the OP_ENTER no longer holds its own start depth, so later code
                // must ask StartDepth.
                records[proc].opStack = (uint8_t)maxDepth;
                proc = -1;
                frameSize = 0;
                rangeStart = i + 1;
                rangeEnd = VM_OutsideRunEnd(records, instructionCount, i + 1);
            }
            break;
        case OP_EQ: case OP_NE: case OP_LTI: case OP_LEI: case OP_GTI: case OP_GEI:
        case OP_LTU: case OP_LEU: case OP_GTU: case OP_GEU:
        case OP_EQF: case OP_NEF: case OP_LTF: case OP_LEF: case OP_GTF: case OP_GEF: {
            // Exactly the two operands may be on the stack, so it is empty whether or not the
            // branch is taken.
            if (depth != 8)
                return VerifyFail("bad jump opStack %i at %i", depth, i);
            if (const char *e = CheckTarget(records, v, i - 1, rangeStart, rangeEnd))
                return e;
            records[v].flags |= VM_FLAG_JUMP_TARGET;
            break;
        }
        case OP_JUMP:
            if (depth != 4)
                return VerifyFail("bad jump opStack %i at %i", depth, i);
            if (afterConst) {
                if (const char *e = CheckTarget(records, v, i - 1, rangeStart, rangeEnd))
                    return e;
                if (records[v].op == OP_ENTER)
                    return VerifyFail("jump target %i has bad opcode %i", v, records[v].op);
                // A jump to its own OP_CONST, such as 40 from an OP_JUMP at 41, would never end.
                if (v == i - 1)
                    return VerifyFail("self loop at %i", v);
                records[v].flags |= VM_FLAG_JUMP_TARGET;
            } else if (proc >= 0) {
                // The target is unknown here, so only the fact is noted, for MarkByDepth and the
                // back ends.
                records[proc].flags |= VM_FLAG_COMPUTED_JUMP;
            } else {
                ins.flags |= VM_FLAG_COMPUTED_JUMP;
            }
            break;
        case OP_CALL:
            if (depth < 4)
                return VerifyFail("bad call opStack at %i", i);
            // A negative constant is no instruction index and passes unchecked. A computed call is
            // not tested here either; the back ends do that at run time.
            if (afterConst && records[i - 1].value >= 0) {
                int32_t target = records[i - 1].value;
                if (target >= instructionCount)
                    return VerifyFail("call target %i is out of range", target);
                if (records[target].op != OP_ENTER)
                    return VerifyFail("call target %i has bad opcode %i", target,
                                      records[target].op);
                if (target == 0)
                    return VerifyFail("explicit vmMain call inside VM");
                records[target].flags |= VM_FLAG_JUMP_TARGET;
            }
            break;
        case OP_LOCAL:
            if (i + 1 < instructionCount) {
                int next = records[i + 1].op;
                if (next == OP_LOAD1 || next == OP_LOAD2 || next == OP_LOAD4 || next == OP_ARG) {
                    if (proc < 0)
                        return VerifyFail("missing proc frame for local %i at %i", v, i);
                    // Locals are addressed without a mask, so the offset is bounded here. A frame
                    // of 32 allows 8 to 287; reads above the frame by up to 255 bytes still end
                    // within VM_DATA_GUARD.
                    if (v <= 7 || v > frameSize + 255)
                        return VerifyFail("bad local address %i at %i", v, i);
                }
            }
            break;
        case OP_LOAD1: case OP_LOAD2: case OP_LOAD4:
            if (afterConst) {
                int32_t a = records[i - 1].value;
                int width = op == OP_LOAD1 ? 1 : op == OP_LOAD2 ? 2 : 4;
                // The whole access must fit: with dataLength 100, the last address is 99 for
                // OP_LOAD1, 98 for OP_LOAD2 and 96 for OP_LOAD4.
                if (a < 0 || a >= dataLength - (width - 1)) {
                    const char *name = op == OP_LOAD1 ? "load1" : op == OP_LOAD2 ? "load2" : "load4";
                    return VerifyFail("bad %s address %i at %i", name, a, i - 1);
                }
            }
            break;
        case OP_ARG:
            // An argument word must lie inside the frame, above its first 8 bytes: a frame of 16
            // allows 8 and 12.
            if (v < 8 || v >= frameSize - 3 || (v & 3))
                return VerifyFail("bad argument address %i at %i", v, i);
            break;
        case OP_BLOCK_COPY:
            if (v < 0 || v >= dataLength)
                return VerifyFail("bad count %i for block copy at %i", v, i);
            break;
        default:
            break;
        }
        prevOp = op;
    }

    // The count is tested first so that the index below cannot be -1.
    if (instructionCount <= 0 ||
        (records[instructionCount - 1].op != OP_LEAVE && records[instructionCount - 1].op != OP_UNDEF))
        return VerifyFail("missing return instruction at the end of the image");

    // Marks set by the loop for branches, constant jumps, calls and entries stay in every case.
    // This step adds targets for computed jumps, and a list that fails its test is not an error.
    if (!jumpTargets || numJumpTargets <= 0) {
        if (!jumpTargets)
            MarkByDepth(records, instructionCount);
        // a list that exists but is empty leaves the marks as they are
    } else if (!MarkFromList(records, instructionCount, jumpTargets, numJumpTargets)) {
        MarkByDepth(records, instructionCount);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Known module builds
// ---------------------------------------------------------------------------

struct KnownBuild {
    VmSlot   slot;
    uint32_t crc32;
    int      instructionCount;
    int      dataLength;
};

// All four values must match, since the patches use literal record numbers that are in range and
// meaningful only for that exact build.
static bool IsBuild(const VirtualMachine *vm, const KnownBuild &b) {
    return vm->index == b.slot && vm->crc32 == b.crc32 &&
           vm->instructionCount == b.instructionCount && vm->dataLength == b.dataLength;
}

// A procedure that must return at once: its first records jump to its end.
static void ReturnAtOnce(VmInstruction *records, int enter, int leave) {
    // Does nothing unless both ends are where expected and agree on the frame. For 110190 and
    // 110373, records 110191 and 110192 become a constant jump to 110372, the closing OP_PUSH, so
    // the frame is still released normally.
    if (records[enter].op != OP_ENTER || records[leave].op != OP_LEAVE ||
        records[leave].value != records[enter].value)
        return;
    int push = leave - 1;
    records[enter + 1] = VmInstruction{push, OP_CONST, records[enter + 1].opStack, 0, 0, 0};
    // The target is stored here too, as VM_LoadInstructions does for an OP_JUMP after an OP_CONST.
    records[enter + 2] = VmInstruction{push, OP_JUMP, records[enter + 2].opStack, 0, 0, 0};
    records[enter + 3] = VmInstruction{0, OP_IGNORE, records[enter + 3].opStack, 0, 0, 0};
    // the interpreter only follows jumps to marked records
    records[push].flags |= VM_FLAG_JUMP_TARGET;
}

static void FixLocalConst(VmInstruction *records) {
    // Changes the constant only if both records hold the expected pair, so applying it twice has
    // no further effect.
    if (records[4358].op == OP_LOCAL && records[4358].value == 308 && records[4359].op == OP_CONST &&
        records[4359].value == 0)
        records[4359].value = 1;
}

static void IgnoreRange(VmInstruction *records, int first, int last) {
    // Both ends are included. Records are blanked in place rather than removed, so the indices
    // used by jumps and calls elsewhere stay right.
    for (int i = first; i <= last; i++) {
        records[i].op = OP_IGNORE;
        records[i].flags &= (uint8_t)~VM_FLAG_JUMP_TARGET;
    }
}

static void PatchData(VirtualMachine *vm, int offset, const char *from, int fromLength,
                      const char *to, int toLength) {
    // Only fromLength is held against the data's end, so toLength must not exceed it.
    if (!vm->dataBase || offset < 0 || fromLength > vm->dataLength - offset)
        return;
    uint8_t *p = vm->dataBase + offset;
    if (memcmp(p, from, fromLength) == 0)
        memcpy(p, to, toLength);
}

void VM_PatchKnownModules(VirtualMachine *vm, VmInstruction *records) {
    static const KnownBuild cgameA = {VM_SLOT_CGAME, 0x3E93FC1A, 123596, 2007536};
    static const KnownBuild cgameB = {VM_SLOT_CGAME, 0xF0F1AE90, 123552, 2007520};
    static const KnownBuild cgameC = {VM_SLOT_CGAME, 0x051D4668, 267812, 38064376};
    static const KnownBuild game = {VM_SLOT_GAME, 0x5AAE0ACC, 251521, 1872720};
    static const KnownBuild uiA = {VM_SLOT_UI, 0xCA84F31D, 78585, 542180};
    static const KnownBuild uiB = {VM_SLOT_UI, 0x6E51985F, 125942, 1334788};

    // Assigned either way, so any other game build clears the flag; other slots leave it alone.
    if (vm->index == VM_SLOT_GAME)
        vm->forceDataMask = IsBuild(vm, game);

    if (IsBuild(vm, cgameA)) {
        ReturnAtOnce(records, 110190, 110373);
        FixLocalConst(records);
    } else if (IsBuild(vm, cgameB)) {
        ReturnAtOnce(records, 110177, 110360);
        FixLocalConst(records);
    } else if (IsBuild(vm, cgameC)) {
        if (records[235].value == 70943)
            IgnoreRange(records, 235, 242);
    } else if (IsBuild(vm, uiA)) {
        PatchData(vm, 15662, "dm_67", 5, "dm_??", 5);
        // The new text is 5 characters plus its 0 byte, 6 in all; the last 2 of the 8 old bytes
        // stay behind that 0 and are not part of the string.
        PatchData(vm, 15696, "\"%s.%s\"\n", 8, "\"%s\"\n", 6);  // with its 0 byte
    } else if (IsBuild(vm, uiB)) {
        // These four records vouch for both ranges of six; the second is blanked without a test of
        // its own.
        if (records[60150].op == OP_LOCAL && records[60150].value == 28 &&
            records[60151].op == OP_LOAD4 && records[60152].op == OP_ARG &&
            records[60153].value == 124325) {
            IgnoreRange(records, 60150, 60155);
            IgnoreRange(records, 60438, 60443);
        }
    }
}
