// Loading: the malformed images, region sizes, jump tables, symbols, module
// pointers, freeing, restarting, the commands and the known-build fixes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/engine_fixture.h"
#include "vm_probe_syscalls.h"
#include "vm_test_support.h"
#include "vm/vm_local.h"
#include "filesystem/fs_local.h"

// Loads bytecode modules from installed files or from images built in memory, then checks the
// printed text, the fields of the machine and what its calls return. System calls reach a
// dispatcher that finds its module through the global probe_vm, so CreateInterpreted sets that
// pointer on loading. Refusals and drops are judged by what they leave behind: a free slot,
// unchanged arenas and no open file. The fixture frees the modules after each test, because later
// tests load into the same slots. The known-build tests at the end use no fixture, since they run
// the patcher on records filled in by hand.
class VmLoad : public ::testing::Test {
  protected:
    void SetUp() override { VmTestStart("vm_load_test"); }
    void TearDown() override { VM_FreeAll(); }
};

// A refused load stores null in probe_vm too, so the pointer does not go on naming a module freed
// earlier.
static VirtualMachine *CreateInterpreted() {
    probe_vm = VM_Create(VM_SLOT_GAME, ProbeSystemCall, ProbeDllSystemCall, VM_MODE_INTERPRETED);
    return probe_vm;
}

// Appends the low byte first whatever the host's byte order: 0x5eed becomes ED 5E 00 00.
static void Put32(std::vector<uint8_t> &v, int32_t x) {
    for (int i = 0; i < 4; i++)
        v.push_back((uint8_t)(x >> (8 * i)));
}

// vmMain returns 0: OP_ENTER 8, OP_PUSH, OP_LEAVE 8; four bytes of data.
static std::vector<uint8_t> MinimalImage(int32_t bss) {
    // Three instructions in eleven bytes: OP_ENTER and OP_LEAVE carry a four-byte operand, OP_PUSH
    // has none. The count of 3 in the header has to agree with this array.
    const uint8_t code[] = {OP_ENTER, 8, 0, 0, 0, OP_PUSH, OP_LEAVE, 8, 0, 0, 0};
    std::vector<uint8_t> image;
    Put32(image, VM_MAGIC_VER1);
    Put32(image, 3);
    // The code starts right after the header, which is eight words of four bytes. The data then
    // starts at 32 + 11 = 43, so it is not aligned in the file.
    Put32(image, 32);
    Put32(image, sizeof(code));
    Put32(image, 32 + sizeof(code));
    Put32(image, 4);
    Put32(image, 0);
    Put32(image, bss);
    image.insert(image.end(), code, code + sizeof(code));
    Put32(image, 0x5eed);
    return image;
}

TEST_F(VmLoad, MalformedImagesAreRefusedWithTheirTexts) {
    std::vector<ManifestLine> lines = LoadManifest("images");
    ASSERT_FALSE(lines.empty());
    std::string current, printed;
    VirtualMachine *vm = nullptr;
    for (const ManifestLine &line : lines) {
        // Lines of one image share a single load, so the module's state carries over from one line
        // to the next. A new name frees the old module first, because the slot must be empty for
        // the next load.
        if (line.image != current) {
            VM_FreeAll();
            InstallImage("images", line.image);
            PrintCapture capture;
            vm = CreateInterpreted();
            // The capture ends with this block, so the text is copied out for the later lines of
            // the same image.
            printed = capture.text();
            current = line.image;
        }
        const std::string &t = line.text;
        if (t.rfind("refuse ", 0) == 0 || t.rfind("prints ", 0) == 0) {
            // Both prefixes are seven characters long. The cut also drops the character after the
            // prefix and the last one, which are the quotes: a line reading refuse "bad" has 12
            // characters, and substr(8, 3) gives bad.
            std::string expected = t.substr(8, t.size() - 9);
            EXPECT_NE(printed.find(expected), std::string::npos)
                << line.image << ": expected \"" << expected << "\" in:\n" << printed;
            // The first letter tells the two kinds apart: a refused image must give no module,
            // while one that merely prints a warning must still load.
            if (t[0] == 'r') {
                EXPECT_EQ(vm, nullptr) << line.image;
            } else {
                EXPECT_NE(vm, nullptr) << line.image;
            }
        } else {
            ASSERT_NE(vm, nullptr) << line.image << "\n" << printed;
            EXPECT_EQ(CheckManifestLine(vm, t), "") << line.image;
        }
    }
}

TEST_F(VmLoad, MissingImageLeavesTheSlotFree) {
    RemoveGameFile("vm/yagame.yvm");
    PrintCapture capture;
    EXPECT_EQ(CreateInterpreted(), nullptr);
    EXPECT_NE(capture.text().find("Loading vm file vm/yagame.yvm...\nFailed.\n"), std::string::npos)
        << capture.text();
    // The lookup takes the slot's name, not the file's name yagame, and null here shows that the
    // failed load gave the slot back.
    EXPECT_EQ(VM_FindByName("game"), nullptr);
}

TEST_F(VmLoad, LoadPrintsAndPublishesTheFingerprint) {
    InstallImage("programs", "probe");
    PrintCapture capture;
    VirtualMachine *vm = CreateInterpreted();
    ASSERT_NE(vm, nullptr);
    std::string out = capture.text();
    EXPECT_NE(out.find("Loading vm file vm/yagame.yvm...\n"), std::string::npos) << out;
    EXPECT_NE(out.find("...checksum: "), std::string::npos) << out;
    EXPECT_NE(out.find("yagame loaded in "), std::string::npos) << out;
    EXPECT_NE(out.find(" bytes on the hunk\n"), std::string::npos) << out;
    ConsoleVariable *crc = Cvar_Find("tolvak_yagame_crc");
    ASSERT_NE(crc, nullptr);
    EXPECT_TRUE(crc->flags & CVAR_ROM);
    // The printed checksum and the cvar must hold the same string, so the expected line is built
    // from the cvar and no fixed value is needed.
    EXPECT_NE(out.find(std::string("...checksum: ") + crc->string + "\n"), std::string::npos);
    // The upper-case name must find the same module, so the lookup ignores case.
    EXPECT_EQ(VM_FindByName("GAME"), vm);
    EXPECT_EQ(VM_HiddenCvarFlags(vm), (int)CVAR_PRIVATE);
}

// The region is the smallest power of two that holds the data plus 32768 bytes. A total of 32768
// gives exactly 65536 and still fits, while one byte more moves to 131072. The stack bottom is the
// region less 98304, which is -32768 for the smallest region.
TEST_F(VmLoad, RegionSizeIsThePowerOfTwoAboveDataAndStack) {
    struct Case {
        int32_t total;  // data + lit + bss
        uint32_t region;
        int32_t stackBottom;
    } cases[] = {
        {4, 65536, 65535 - 0x17FFF},
        {32768, 65536, 65535 - 0x17FFF},
        {32769, 131072, 32768},
        {98304, 131072, 32768},
        {100000, 262144, 262143 - 0x17FFF},
    };
    for (const Case &c : cases) {
        // The image itself carries four bytes of data, so the rest of the total is asked for as
        // bss and adds nothing to the file.
        std::vector<uint8_t> image = MinimalImage(c.total - 4);
        VirtualMachine *vm = VM_CreateFromImage(VM_SLOT_UI, ProbeSystemCall, image.data(),
                                                (int)image.size(), VM_MODE_INTERPRETED);
        ASSERT_NE(vm, nullptr) << c.total;
        EXPECT_EQ(vm->dataMask + 1, c.region) << c.total;
        // The allocation is 1024 bytes longer than the region that the mask can address.
        EXPECT_EQ(vm->dataAlloc, (int32_t)c.region + 1024) << c.total;
        EXPECT_EQ(vm->stackBottom, c.stackBottom) << c.total;
        EXPECT_EQ(vm->dataLength, c.total);
        // small regions have a negative stack bottom and still run
        EXPECT_EQ(VM_Call(vm, 0, 0), 0) << c.total;
        // After the call the program stack must be back at the top of the region, one past the
        // mask; a lower value would mean that the call did not unwind its frame.
        EXPECT_EQ(vm->programStack, (int32_t)c.region);
        // Frees the slot for the next case, which loads into it again.
        VM_Free(vm);
    }
}

TEST_F(VmLoad, ModulePointerRanges) {
    std::vector<uint8_t> image = MinimalImage(0);
    VirtualMachine *vm = VM_CreateFromImage(VM_SLOT_UI, ProbeSystemCall, image.data(),
                                            (int)image.size(), VM_MODE_INTERPRETED);
    ASSERT_NE(vm, nullptr);
    ASSERT_EQ(vm->dataMask, 0xFFFFu);
    // A range passes when offset plus length is at most the mask, 0xFFFF: 0x8000 + 0x7FFF just
    // fits and 0x8000 + 0x8000 does not. The last two cases wrap in 32 bits, to 0x10 and 0x8, so a
    // test of the wrapped sum alone would let them through.
    struct Case {
        uint32_t offset, length;
        bool passes;
    } cases[] = {
        {0xFFFF, 0, true},   {0xFFFF, 1, false},      {0, 0xFFFF, true},
        {0, 0x10000, false}, {0x8000, 0x7FFF, true}, {0x8000, 0x8000, false},
        {0xFFFFFFF0u, 0x20, false}, {0x10, 0xFFFFFFF8u, false},
    };
    for (const Case &c : cases) {
        bool dropped = RaisesDrop([&] { VM_CheckDataRange(vm, c.offset, c.length); });
        EXPECT_EQ(dropped, !c.passes) << c.offset << " " << c.length;
        if (dropped) {
            EXPECT_EQ(LastErrorText(), "program tried to bypass data segment bounds");
        }
    }
    // Two offsets share one length, and both ranges must fit. The first is well inside; the second
    // ends at 0xFF00 + 0xFF = 0xFFFF and passes, and one byte further it drops.
    EXPECT_FALSE(RaisesDrop([&] { VM_CheckDataRange2(vm, 0x100, 0xFF00, 0xFF); }));
    EXPECT_TRUE(RaisesDrop([&] { VM_CheckDataRange2(vm, 0x100, 0xFF01, 0xFF); }));
    uint8_t *p = (uint8_t *)VM_ArgPointer(vm, 0x20, 4);
    EXPECT_EQ(p, vm->dataBase + 0x20);
    // Offset 0 is the module's null pointer, so it must come back as a host null and not as the
    // start of the data.
    EXPECT_EQ(VM_ArgPointer(vm, 0, 4), nullptr);
}

// A dispatcher that frees its own module as the error path does, then drops.
static intptr_t FreeingSystemCall(intptr_t *args) {
    VM_BeginForcedUnload();
    VM_Free(probe_vm);
    // The forced state is ended before the error is raised, because Com_Error does not come back
    // here and the state would otherwise stay on for later frees.
    VM_EndForcedUnload();
    Com_Error(ERROR_DROP, "module gone");
}

TEST_F(VmLoad, ForcedUnloadFreesARunningModule) {
    InstallImage("programs", "probe");
    probe_vm = VM_Create(VM_SLOT_GAME, FreeingSystemCall, nullptr, VM_MODE_INTERPRETED);
    ASSERT_NE(probe_vm, nullptr);
    PrintCapture capture;
    // The numbers after the module are the argument count, the command and the arguments: command
    // 47 with the single argument 5. It makes the system call that frees the module while its code
    // is still running.
    EXPECT_TRUE(RaisesDrop([&] { VM_Call(probe_vm, 1, 47, 5); }));
    EXPECT_NE(capture.text().find("forcefully unloading yagame vm\n"), std::string::npos)
        << capture.text();
    EXPECT_EQ(VM_FindByName("game"), nullptr);
}

// The same, returning to the module afterwards.
static intptr_t FreeingReturningSystemCall(intptr_t *args) {
    VM_BeginForcedUnload();
    VM_Free(probe_vm);
    VM_EndForcedUnload();
    // A plain return leads back into the interpreter, whose module is gone by now.
    return 0;
}

TEST_F(VmLoad, ModuleFreedBySystemCallIsNotResumed) {
    InstallImage("programs", "probe");
    probe_vm = VM_Create(VM_SLOT_GAME, FreeingReturningSystemCall, nullptr, VM_MODE_INTERPRETED);
    ASSERT_NE(probe_vm, nullptr);
    EXPECT_TRUE(RaisesDrop([&] { VM_Call(probe_vm, 1, 47, 5); }));
    // The dispatcher raised nothing itself, so this text shows that the interpreter noticed the
    // freed module before running another instruction.
    EXPECT_EQ(LastErrorText(), "VM_RunInterpreted: module freed by a system call");
    EXPECT_EQ(VM_FindByName("game"), nullptr);
}

TEST_F(VmLoad, RestartReloadsTheData) {
    InstallImage("programs", "probe");
    VirtualMachine *vm = CreateInterpreted();
    ASSERT_NE(vm, nullptr);
    int32_t original;
    memcpy(&original, vm->dataBase, 4);
    // Spoils the start of the initialised data, so that the comparison with the saved first word
    // shows whether the restart read the file again.
    memset(vm->dataBase, 0x77, 64);
    vm->dataBase[0x300] = 9;  // bss is zeroed again
    PrintCapture capture;
    // The restart must give back the same machine, because callers keep the pointer. The call at
    // the end shows that the code still runs after the reload.
    EXPECT_EQ(VM_Restart(vm), vm);
    EXPECT_NE(capture.text().find("VM_Restart()\n"), std::string::npos);
    int32_t now;
    memcpy(&now, vm->dataBase, 4);
    EXPECT_EQ(now, original);
    EXPECT_EQ(vm->dataBase[0x300], 0);
    EXPECT_EQ(VM_Call(vm, 2, 0, 1, 2), 3);
}

TEST_F(VmLoad, CommandsListAndProfile) {
    InstallImage("programs", "probe");
    // Symbols are read during the load when developer is set. It can be cleared straight
    // afterwards, since the loaded symbols stay with the module.
    Cvar_Set("developer", "1");
    VirtualMachine *vm = CreateInterpreted();
    Cvar_Set("developer", "0");
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(vm->numSymbols, 6);  // the procedures of the map file
    {
        PrintCapture capture;
        Cmd_ExecuteString("vminfo");
        std::string out = capture.text();
        EXPECT_NE(out.find("Registered virtual machines:\nyagame : interpreted\n"), std::string::npos)
            << out;
        char expected[256];
        // The widths must match the command's output exactly, as %7i pads 262144 with one blank.
        // The table length is four bytes for each instruction.
        snprintf(expected, sizeof(expected),
                 "    code length : %7i\n    table length: %7i\n    data length : %7i\n",
                 vm->codeLength, vm->instructionCount * 4, 262144);
        EXPECT_NE(out.find(expected), std::string::npos) << out;
    }
    // The cases go from no argument, through an unknown name and an empty slot, to a loaded
    // module. The last three run the same command and look for different parts of its report.
    struct Case {
        const char *command, *printed;
    } cases[] = {
        {"vmprofile", "usage: vmprofile <game|cgame|ui>\n"},
        {"vmprofile server", " unknown VM name 'server'\n"},
        {"vmprofile ui", " ui is not running.\n"},
        {"vmprofile game", " 0% " /* counts are never raised */},
        {"vmprofile game", "vmMain\n"},
        {"vmprofile game", "            0 total\n"},
    };
    for (const Case &c : cases) {
        PrintCapture capture;
        Cmd_ExecuteString(c.command);
        EXPECT_NE(capture.text().find(c.printed), std::string::npos) << c.command << ":\n" << capture.text();
    }
}

// n code symbols, one per line.
static std::string SymbolLines(int n) {
    std::string text;
    // The values are written in decimal but read as hex, so 10 is taken as 16. That does no harm,
    // because the tests look only at how many symbols were read.
    for (int i = 0; i < n; i++)
        text += "0 " + std::to_string(i) + " f" + std::to_string(i) + "\n";
    return text;
}

// One symbol padded with blanks to exactly size bytes.
static std::string PaddedSymbolFile(size_t size) {
    std::string text = "0 1 vmMain\n";
    // The blanks add bytes but no symbols, so the limit on the file's size is tested apart from
    // the limit on the count.
    text.resize(size, ' ');
    return text;
}

TEST_F(VmLoad, SymbolFileLinesAreTriples) {
    InstallImage("programs", "probe");
    constexpr int maxSymbols = 65536;
    constexpr size_t maxFile = 8 << 20;
    // The triples case holds four lines: vmMain counts, the segment 1 line does not, 2x6 is read
    // as 0x26, and the last line has no name and gives the warning, which leaves 2 symbols. The
    // file limit is 8388608 bytes, so one more gives the 8388609 in the text. Two million lines
    // are far beyond that, so the file is skipped as a whole and not cut at 65536.
    struct Case {
        const char *id;
        bool        present;
        std::string map;
        const char *printed;
        int         symbols;
    } cases[] = {
        {"no file", false, "", "Couldn't load symbol file: vm/yagame.map\n", 0},
        {"triples", true, "0 0 vmMain\n1 10 data_word\n0 2x6 recurse\n0 9",
         "WARNING: incomplete line at end of file\n2 symbols parsed from vm/yagame.map\n", 2},
        // Symbols are a debugging aid: too many are cut, too large a file is skipped,
        // and the module loads either way.
        {"symbols at the limit", true, SymbolLines(maxSymbols), "\n65536 symbols parsed from vm/yagame.map\n", maxSymbols},
        {"one symbol past the limit", true, SymbolLines(maxSymbols + 1),
         "WARNING: vm/yagame.map: symbols after the first 65536 skipped\n65536 symbols parsed from vm/yagame.map\n",
         maxSymbols},
        {"file at the limit", true, PaddedSymbolFile(maxFile), "1 symbols parsed from vm/yagame.map\n", 1},
        {"file one byte past the limit", true, PaddedSymbolFile(maxFile + 1),
         "WARNING: symbol file vm/yagame.map is too large (8388609 bytes), symbols skipped\n", 0},
        {"two million lines", true, SymbolLines(2000000), "symbols skipped\n", 0},
    };
    Cvar_Set("developer", "1");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        // Removes the map of the case before, or the one installed with the probe, so that the
        // case without a file really finds none.
        RemoveGameFile("vm/yagame.map");
        if (c.present)
            WriteGameFile("vm/yagame.map", c.map.data(), c.map.size());
        PrintCapture capture;
        VirtualMachine *vm = CreateInterpreted();
        ASSERT_NE(vm, nullptr);
        std::string text = capture.text();
        EXPECT_NE(text.find(c.printed), std::string::npos) << text.substr(0, 2000);
        // Checks the other direction as well: a file within both limits must not print that
        // anything was skipped.
        EXPECT_EQ(text.find("skipped") != std::string::npos, c.symbols != 2 && strstr(c.printed, "skipped") != nullptr);
        EXPECT_NE(text.find("yagame loaded in "), std::string::npos);
        EXPECT_EQ(vm->numSymbols, c.symbols);
        if (c.symbols == 2) {  // segment 1 is skipped; hex digits are read through junk
            EXPECT_EQ(vm->symbols->next->value, 0x26);
        }
        VM_FreeAll();
    }
    RemoveGameFile("vm/yagame.map");
    Cvar_Set("developer", "0");
}

TEST_F(VmLoad, DebugLevelPrintsEveryCall) {
    InstallImage("programs", "probe");
    VirtualMachine *vm = CreateInterpreted();
    ASSERT_NE(vm, nullptr);
    VM_SetDebugLevel(1);
    PrintCapture capture;
    // The printed number must be the command, 7, and not the argument count, 2.
    VM_Call(vm, 2, 7, 3, 3);
    VM_SetDebugLevel(0);
    EXPECT_NE(capture.text().find("VM_Call( 7 )\n"), std::string::npos);
}

TEST_F(VmLoad, BadSlotIndexDrops) {
    // The cast forces a number that names no slot into the enum; the drop has to come before it is
    // used as an index, and must quote it.
    EXPECT_TRUE(RaisesDrop([] { VM_Create((VmSlot)3, ProbeSystemCall, nullptr, VM_MODE_INTERPRETED); }));
    EXPECT_EQ(LastErrorText(), "VM_Create: bad vm index 3");
}

// ---------------------------------------------------------------------------
// Drops in the middle of a load
// ---------------------------------------------------------------------------

static int OpenFileHandles() {
    int n = 0;
    // Counting starts at 1 because handle 0 stands for no file.
    for (int i = 1; i < MAX_FILE_HANDLES; i++)
        n += fsh[i].handle.file != nullptr;
    return n;
}

static VirtualMachine *CreateProbe(VmMode mode) {
    // Unlike CreateInterpreted, this leaves probe_vm alone, so a system call that goes through
    // that pointer would not reach this module.
    return VM_Create(VM_SLOT_GAME, ProbeSystemCall, ProbeDllSystemCall, mode);
}

// The first load creates the fingerprint cvar, which stays; measured after it.
static ArenaState ArenaAfterAFirstLoad(VmMode mode) {
    EXPECT_NE(CreateProbe(mode), nullptr);
    // No VM_Free is called, so clearing the hunk must also give up the module's slot; the loads
    // that follow use the same one.
    Hunk_Clear();
    return TakeArenaState();
}

// A drop at each hunk allocation of a load in turn (the image file, the data
// region, the back end's records, the symbols): the slot stays free, the arenas
// are as before, no file is held, and the next load works.
TEST_F(VmLoad, DropAtEachAllocationLeavesNothingBehind) {
    InstallImage("programs", "probe");
    Cvar_Set("developer", "1");   // the symbol file is read too
    for (VmMode mode : {VM_MODE_INTERPRETED, VM_MODE_COMPILED}) {
        SCOPED_TRACE(mode);
        ArenaState before = ArenaAfterAFirstLoad(mode);
        int handles = OpenFileHandles();
        int n = 1;
        // Round n makes the nth allocation fail. The loop ends at the first n beyond the number a
        // load makes: with four allocations, rounds 1 to 4 drop and round 5 loads. No count is
        // written down, so the test follows the loader when it changes.
        for (;; n++) {
            VirtualMachine *vm = nullptr;
            Hunk_FailAllocation(n);
            bool dropped = RaisesDrop([&] { vm = CreateProbe(mode); });
            // Disarms the failure whether or not it was reached, so that it cannot hit an
            // allocation outside the load.
            Hunk_FailAllocation(0);
            if (!dropped) {
                EXPECT_NE(vm, nullptr);
                break;
            }
            // These checks stop the test at once, because anything left over would also spoil the
            // comparison in the next rounds.
            ASSERT_EQ(VM_FindByName("game"), nullptr) << n;
            ASSERT_EQ(ArenaDifference(before, TakeArenaState()), "") << n;
            ASSERT_EQ(FS_LoadStack(), 0) << n;
            ASSERT_EQ(OpenFileHandles(), handles) << n;
        }
        EXPECT_GE(n, 4);
        // The module of the last round is still loaded, and it must run after all the failed
        // attempts before it.
        EXPECT_EQ(VM_Call(VM_FindByName("game"), 0, 0), 0);
        Hunk_Clear();
    }
    Cvar_Set("developer", "0");
}

static int compilerDestroyed;
static void CountDestroy(VirtualMachine *) { compilerDestroyed++; }
static bool CompilerThatDrops(VirtualMachine *vm, const VmHeader *) {
    vm->destroy = CountDestroy;   // as a compiler that took its buffer before it raised
    Com_Error(ERROR_DROP, "the compiler raised");
}

TEST_F(VmLoad, DropInTheCompilerLeavesNothingBehind) {
    InstallImage("programs", "probe");
    ArenaState before = ArenaAfterAFirstLoad(VM_MODE_COMPILED);
    // The counter is shared with CountDestroy, so it starts from zero here.
    compilerDestroyed = 0;
    VM_SetCompiler(CompilerThatDrops);
    EXPECT_TRUE(RaisesDrop([] { CreateProbe(VM_MODE_COMPILED); }));
    // Takes the failing compiler out again before the second load, which has to succeed.
    VM_SetCompiler(nullptr);
    // The failed load must call the destroy hook once: no call would leak the compiler's buffer,
    // and two would free it twice.
    EXPECT_EQ(compilerDestroyed, 1);
    EXPECT_EQ(VM_FindByName("game"), nullptr);
    EXPECT_EQ(ArenaDifference(before, TakeArenaState()), "");
    EXPECT_EQ(FS_LoadStack(), 0);
    VirtualMachine *vm = CreateProbe(VM_MODE_COMPILED);
    ASSERT_NE(vm, nullptr);
    // Still 1: the second load must not run the hook left by the failed one.
    EXPECT_EQ(compilerDestroyed, 1);
}

// ---------------------------------------------------------------------------
// Known builds, on records: a fake slot of the right size.
// ---------------------------------------------------------------------------

struct FakeBuild {
    VirtualMachine vm;
    std::vector<VmInstruction> records;
    // Stays empty unless a test fills it and points vm.dataBase at it; otherwise dataBase is null
    // from the memset.
    std::vector<uint8_t> data;
    // The records start as OP_CONST with value 0, so a patched one stands out from an untouched
    // one. Eight spare records follow the count.
    FakeBuild(VmSlot slot, uint32_t crc, int count, int dataLength) : records(count + 8) {
        memset(&vm, 0, sizeof(vm));
        vm.index = slot;
        vm.crc32 = crc;
        vm.instructionCount = count;
        vm.dataLength = dataLength;
        for (VmInstruction &r : records)
            r = VmInstruction{0, OP_CONST, 0, 0, 0, 0};
    }
};

TEST(VmKnownBuilds, ProcedureReturnsAtOnceAndConstantIsFixed) {
    struct Row {
        uint32_t crc;
        int count, dataLength, enter, leave;
    } rows[] = {{0x3E93FC1A, 123596, 2007536, 110190, 110373},
                {0xF0F1AE90, 123552, 2007520, 110177, 110360}};
    for (const Row &r : rows) {
        for (int off : {0, 1}) {  // an instruction count one off is not the build
            FakeBuild b(VM_SLOT_CGAME, r.crc, r.count + off, r.dataLength);
            b.records[r.enter] = VmInstruction{256, OP_ENTER, 0, 1, 0, 0};
            b.records[r.leave] = VmInstruction{256, OP_LEAVE, 4, 0, 0, 0};
            b.records[4358] = VmInstruction{308, OP_LOCAL, 0, 0, 0, 0};
            b.records[4359] = VmInstruction{0, OP_CONST, 4, 0, 0, 0};
            VM_PatchKnownModules(&b.vm, b.records.data());
            bool patched = off == 0;
            // The two records after OP_ENTER become a constant and a jump to it, so the body is
            // passed over. For the first row, records 110191 and 110192 both hold 110372, the
            // record just before OP_LEAVE. In an unpatched build the filler is OP_CONST as well,
            // so the value has to be compared too.
            EXPECT_EQ(b.records[r.enter + 1].op == OP_CONST && b.records[r.enter + 1].value == r.leave - 1, patched);
            EXPECT_EQ(b.records[r.enter + 2].op == OP_JUMP && b.records[r.enter + 2].value == r.leave - 1, patched);
            EXPECT_EQ(b.records[r.enter + 3].op == OP_IGNORE, patched);
            EXPECT_EQ(b.records[4359].value, patched ? 1 : 0);
        }
    }
}

TEST(VmKnownBuilds, RangesBecomeIgnoredAndLoseTheirMarks) {
    FakeBuild c(VM_SLOT_CGAME, 0x051D4668, 267812, 38064376);
    c.records[235].value = 70943;
    c.records[240].flags = VM_FLAG_JUMP_TARGET;
    VM_PatchKnownModules(&c.vm, c.records.data());
    // Both ends belong to the range, so eight records change and 243 is the first that must not.
    for (int i = 235; i <= 242; i++)
        EXPECT_EQ(c.records[i].op, OP_IGNORE) << i;
    EXPECT_EQ(c.records[243].op, OP_CONST);
    EXPECT_EQ(c.records[240].flags & VM_FLAG_JUMP_TARGET, 0);

    FakeBuild u(VM_SLOT_UI, 0x6E51985F, 125942, 1334788);
    u.records[60150] = VmInstruction{28, OP_LOCAL, 0, VM_FLAG_JUMP_TARGET, 0, 0};
    u.records[60151] = VmInstruction{0, OP_LOAD4, 4, 0, 0, 0};
    u.records[60152] = VmInstruction{8, OP_ARG, 4, 0, 0, 0};
    u.records[60153].value = 124325;
    VM_PatchKnownModules(&u.vm, u.records.data());
    // This build has two separate ranges of six records, 60150 to 60155 and 60438 to 60443; the
    // ends of both are checked.
    for (int i : {60150, 60155, 60438, 60443})
        EXPECT_EQ(u.records[i].op, OP_IGNORE) << i;
    EXPECT_EQ(u.records[60156].op, OP_CONST);
    EXPECT_EQ(u.records[60150].flags, 0);
}

TEST(VmKnownBuilds, UiTextsArePatchedOnlyWhenTheyMatch) {
    FakeBuild u(VM_SLOT_UI, 0xCA84F31D, 78585, 542180);
    u.data.assign(542180 + 1024, 0);
    u.vm.dataBase = u.data.data();
    memcpy(&u.data[15662], "dm_67", 5);
    // Eight characters are copied without a terminator; the zeroed buffer supplies it.
    memcpy(&u.data[15696], "\"%s.%s\"\n", 8);
    VM_PatchKnownModules(&u.vm, u.records.data());
    EXPECT_EQ(memcmp(&u.data[15662], "dm_??", 5), 0);
    // The new text is three characters shorter, so comparing whole strings also shows that a
    // terminator was written and no tail of the old text remains.
    EXPECT_STREQ((const char *)&u.data[15696], "\"%s\"\n");

    FakeBuild other(VM_SLOT_UI, 0xCA84F31D, 78585, 542180);
    other.data.assign(542180 + 1024, 0);
    other.vm.dataBase = other.data.data();
    // Slot, checksum and sizes are those of the known build and just the text differs, so the
    // patcher must compare the bytes before it writes over them.
    memcpy(&other.data[15662], "dm_68", 5);
    VM_PatchKnownModules(&other.vm, other.records.data());
    EXPECT_EQ(memcmp(&other.data[15662], "dm_68", 5), 0);
}

TEST(VmKnownBuilds, OneGameBuildMasksItsData) {
    FakeBuild g(VM_SLOT_GAME, 0x5AAE0ACC, 251521, 1872720);
    VM_PatchKnownModules(&g.vm, g.records.data());
    EXPECT_TRUE(g.vm.forceDataMask);
    FakeBuild h(VM_SLOT_GAME, 0x5AAE0ACC, 251521, 1872724);
    // Four bytes more data make this a different build. The flag is set beforehand to show that
    // the patcher clears it, rather than leaving it as it was.
    h.vm.forceDataMask = true;
    VM_PatchKnownModules(&h.vm, h.records.data());
    EXPECT_FALSE(h.vm.forceDataMask);
}
