// The IA-32 compiler gives what the interpreter gives: results, printed texts and the
// module's memory, for every assembled program, with SSE, with x87, and without CMOV.
// Hostile programs end in the compiled code's run-time check texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/engine_fixture.h"
#include "vm/vm_local.h"
#include "vm_probe_syscalls.h"
#include "vm_test_support.h"

// Each test creates a module with VM_Create, calls into it and sets what the compiled code did
// against the interpreter's run or a fixed drop text. The fixture stores the CPU features and
// run-time checks before a module exists, because VM_Create is where compiling happens. RunLines
// and RunGenerated go through create, call, copy memory and free for one back end at a time, so
// the two runs never share a slot. System calls reach the running module through file-level
// pointers, which have to be set before the first call.
extern int vm_x86ForcedFeatures;

namespace {

struct FeatureSet {
    const char *name;
    int bits;
};
// The bits go into vm_x86ForcedFeatures as they are. Here 0 is a real set with no features at all,
// unlike the -1 that TearDown stores.
const FeatureSet kFeatureSets[] = {
    {"sse", CPU_CMOV | CPU_SSE | CPU_SSE2},
    {"x87", CPU_CMOV},
    {"x87_no_cmov", 0},
};

// VM_Create hands back the module already in the slot, whatever the mode, so callers free the old
// one before they ask for another back end.
VirtualMachine *Create(VmMode mode) {
    probe_vm = VM_Create(VM_SLOT_GAME, ProbeSystemCall, ProbeDllSystemCall, mode);
    return probe_vm;
}

// dataLength covers initialised data, literals and bss but not the program stack at the top of the
// region, so leftovers of dead frames are not compared.
std::vector<uint8_t> ModuleMemory(VirtualMachine *vm) {
    return std::vector<uint8_t>(vm->dataBase, vm->dataBase + vm->dataLength);
}

// Runs an image's expectation lines in one back end; returns the module memory after.
std::vector<uint8_t> RunLines(const char *which, const std::string &image, VmMode mode,
                              const std::vector<ManifestLine> &lines) {
    Hunk_Clear();
    InstallImage(which, image);
    VirtualMachine *vm = Create(mode);
    EXPECT_NE(vm, nullptr) << image;
    if (!vm)
        return {};
    // VM_Create falls back to the interpreter when the compiler refuses an image. Without this
    // check the test could compare the interpreter with itself.
    EXPECT_EQ(vm->compiled, mode == VM_MODE_COMPILED) << image;
    for (const ManifestLine &line : lines) {
        if (line.image != image || line.scope == "interp")
            continue;
        // the probe's load past the region (command 53) is masked by the interpreter;
        // compiled code checks it with bit 8 (DataChecksAndMasking covers both)
        if (mode == VM_MODE_COMPILED && image == "probe" && line.text.rfind("call 53 ", 0) == 0)
            continue;
        EXPECT_EQ(CheckManifestLine(vm, line.text), "") << image << " (" << (mode == VM_MODE_COMPILED ? "compiled" : "interpreted") << ")";
    }
    // The copy comes before VM_FreeAll, which releases or clears the region that dataBase points
    // into.
    std::vector<uint8_t> memory = ModuleMemory(vm);
    VM_FreeAll();
    return memory;
}

class IA32Compiler : public ::testing::TestWithParam<FeatureSet> {
  protected:
    void SetUp() override {
        VmTestStart("vmjit32_test");
        vm_x86ForcedFeatures = GetParam().bits;
        Cvar_Set("vm_rtChecks", "15");
    }
    // Runs after a failed ASSERT too, so a test that stops early leaves neither a loaded module
    // nor a changed check setting to the next one.
    void TearDown() override {
        VM_FreeAll();
        vm_x86ForcedFeatures = -1;
        Cvar_Set("vm_rtChecks", "15");
    }
};

TEST_P(IA32Compiler, EveryProgramAsInterpreted) {
    for (const char *which : {"programs"}) {
        std::vector<ManifestLine> lines = LoadManifest(which);
        ASSERT_FALSE(lines.empty());
        std::vector<std::string> images;
        // Only neighbouring lines are folded into one entry. An image whose lines were split in
        // the manifest would be listed twice, and RunLines would run all its lines each time.
        for (const ManifestLine &l : lines)
            if (images.empty() || images.back() != l.image)
                images.push_back(l.image);
        for (const std::string &image : images) {
            SCOPED_TRACE(image);
            std::vector<uint8_t> interpreted = RunLines(which, image, VM_MODE_INTERPRETED, lines);
            std::vector<uint8_t> compiled = RunLines(which, image, VM_MODE_COMPILED, lines);
            EXPECT_TRUE(interpreted == compiled) << "module memory differs";
        }
    }
}

// The probe's hostile commands, as the compiled code reports them.
struct Hostile {
    int command, arg;
    const char *text;
};
const Hostile kHostile[] = {
    {50, 0, "program tried to overflow program stack"},
    {51, 1, "program tried to overflow opcode stack"},
    {54, 0, "program tried to execute code at bad location inside VM"},
    {55, 0, "program tried to execute code outside VM"},
    {58, 0, "program tried to execute code at bad location inside VM"},
};

TEST_P(IA32Compiler, HostileProgramsStopWithTheirTexts) {
    InstallImage("programs", "probe");
    VirtualMachine *vm = Create(VM_MODE_COMPILED);
    ASSERT_NE(vm, nullptr);
    ASSERT_TRUE(vm->compiled);
    for (const Hostile &h : kHostile) {
        SCOPED_TRACE(h.command);
        // For the second entry this builds: call 51 1 drop "program tried to overflow opcode
        // stack". One module serves the whole table, so it must stay callable after each drop.
        std::string text = "call " + std::to_string(h.command) + " " + std::to_string(h.arg) + " drop \"" + h.text + "\"";
        EXPECT_EQ(CheckManifestLine(vm, text), "");
    }
}

// Makes one call and reports whether it dropped. A dropped call never assigns result, so it
// returns the 0 stored beforehand; error is written only on a drop.
int32_t CallOnce(VirtualMachine *vm, int command, bool *dropped, std::string *error) {
    static intptr_t result;
    result = 0;
    *dropped = RaisesDrop([&] { result = VM_Call(vm, 1, command); });
    if (*dropped) {
        *error = LastErrorText();
        // The drop skipped the end of VM_Call, so callLevel is still raised. Ending a forced
        // unload resets it and the program stack; otherwise VM_Free would raise a fatal error
        // about a running module.
        VM_BeginForcedUnload();
        VM_EndForcedUnload();
    }
    return (int32_t)result;
}

TEST_P(IA32Compiler, DataChecksAndMasking) {
    InstallImage("../vmjit32/programs", "hostile");
    // with the data check: far accesses stop
    VirtualMachine *vm = Create(VM_MODE_COMPILED);
    ASSERT_NE(vm, nullptr);
    ASSERT_TRUE(vm->compiled);
    for (int command : {0, 1}) {
        bool dropped;
        std::string error;
        CallOnce(vm, command, &dropped, &error);
        EXPECT_TRUE(dropped) << command;
        EXPECT_EQ(error, "program tried to read/write out of data segment") << command;
    }
    // recursion in an empty frame is bounded by the host stack it uses
    bool dropped;
    std::string error;
    CallOnce(vm, 4, &dropped, &error);
    EXPECT_TRUE(dropped);
    EXPECT_EQ(error, "program tried to overflow program stack");
    VM_FreeAll();

    // without it, addresses are masked into the region: the interpreter's answers
    Cvar_Set("vm_rtChecks", "7");
    // Clearing bit 8 turns 15 into 7. Commands 0 and 1, which dropped above, must now run to the
    // end and agree with the interpreter.
    for (int command : {0, 1, 2, 3}) {
        SCOPED_TRACE(command);
        int32_t results[2];
        std::vector<uint8_t> memory[2];
        const VmMode modes[2] = {VM_MODE_INTERPRETED, VM_MODE_COMPILED};
        for (int m = 0; m < 2; m++) {
            // Empties the slot so that Create builds a module in the other mode, under the check
            // setting now in force.
            VM_FreeAll();
            VirtualMachine *v = Create(modes[m]);
            ASSERT_NE(v, nullptr);
            bool dropped;
            std::string error;
            results[m] = CallOnce(v, command, &dropped, &error);
            EXPECT_FALSE(dropped) << error;
            // Takes the whole region, stack included, since a masked address can land anywhere in
            // it: with a mask of 0xFFFF, 0x10004 becomes 4.
            memory[m].assign(v->dataBase, v->dataBase + v->dataMask + 1);
        }
        EXPECT_EQ(results[0], results[1]);
        EXPECT_TRUE(memory[0] == memory[1]) << "region differs";
    }
}

// The system calls of the generated programs (tools/vmgen.py).
std::vector<int32_t> genLog;
// GenSystemCall checks pointers and re-enters the module through this, so RunGenerated sets it
// before calling.
VirtualMachine *genVm;

intptr_t GenSystemCall(intptr_t *args) {
    switch (args[0]) {
    case 0:
        // Unsigned arithmetic wraps where signed would be undefined; 5 and 7 give 22.
        return (int32_t)((uint32_t)args[1] * 3u + (uint32_t)args[2]);
    case 1:
        genLog.push_back((int32_t)args[1]);
        // Answering with the new log length makes the program's result depend on how many such
        // calls came before.
        return (intptr_t)genLog.size();
    case 2:
        // Re-enters the module while its outer call is still running, which tests that compiled
        // code keeps its state across nested calls.
        return VM_Call(genVm, 1, 7, (int)args[1]);
    case 102: {
        const uint32_t dest = (uint32_t)args[1], source = (uint32_t)args[2], count = (uint32_t)args[3];
        // Copies in the manner of strncpy: "abc" with a count of 8 gives three characters and five
        // zeros, and a text that fills the count gets no terminator. The source is checked with
        // length 0 because its length is not known yet.
        uint8_t *d = (uint8_t *)VM_ArgPointer(genVm, dest, count);
        const uint8_t *s = (const uint8_t *)VM_ArgPointer(genVm, source, 0);
        // Bytes from source to the end of the region, which bound the scan if no zero turns up: 6
        // for source 65530 in a region of 65536. The check above keeps source within the mask, so
        // this cannot wrap.
        uint32_t readable = genVm->dataMask + 1 - source, k = 0;
        while (k < count && k < readable && s[k]) {
            d[k] = s[k];
            k++;
        }
        memset(d + k, 0, count - k);
        return (intptr_t)dest;
    }
    case 103:
    case 104: {
        // the compiled code computes these on the x87 unit: so does the interpreter's side
        float x = VmArgFloat(args[1]);
        // Results are compared bit for bit, and a library sine could round differently from this
        // instruction.
        if (args[0] == 103)
            asm("fsin" : "+t"(x));
        else
            asm("fcos" : "+t"(x));
        return VmFloatResult(x);
    }
    case 106:
        return VmFloatResult(sqrtf(VmArgFloat(args[1])));
    }
    Com_Error(ERROR_DROP, "generated program: system call %d", (int)args[0]);
}

struct GenRun {
    bool dropped;
    // Stays 0 when the call dropped.
    int32_t value;
    std::vector<uint8_t> memory;
    std::vector<int32_t> log;
};

GenRun RunGenerated(const std::string &stem, VmMode mode, int number, int arg) {
    GenRun run = {};
    Hunk_Clear();  // frees the slots too: regions live on the hunk until it is cleared
    InstallImage("vmjit32-gen", stem);
    genVm = VM_Create(VM_SLOT_GAME, GenSystemCall, ProbeDllSystemCall, mode);
    EXPECT_NE(genVm, nullptr) << stem;
    if (!genVm)
        return run;
    EXPECT_EQ(genVm->compiled, mode == VM_MODE_COMPILED) << stem;
    // The log is shared by all runs, so it is emptied before the call and copied into the run
    // afterwards.
    genLog.clear();
    static intptr_t result;
    result = 0;
    run.dropped = RaisesDrop([&] { result = VM_Call(genVm, 2, number, arg); });
    if (run.dropped) {
        VM_BeginForcedUnload();
        VM_EndForcedUnload();
    }
    run.value = (int32_t)result;
    run.memory.assign(genVm->dataBase, genVm->dataBase + genVm->dataLength);
    run.log = genLog;
    VM_FreeAll();
    return run;
}

TEST_P(IA32Compiler, GeneratedProgramsMatchTheInterpreter) {
    int compared = 0;
    for (int seed = 0; seed < 100; seed++) {
        char stem[16];
        snprintf(stem, sizeof(stem), "gen%03d", seed);
        for (int which = 0; which < 3; which++) {
            // call 3 makes a wild computed transfer: it may stop, in both back ends alike
            const int number = which == 2 ? 3 : which ? 5 : 0, arg = which ? -3 : 11;
            SCOPED_TRACE(std::string(stem) + " call " + std::to_string(number));
            // One interpreted run is the reference for both check settings below.
            GenRun interpreted = RunGenerated(stem, VM_MODE_INTERPRETED, number, arg);
            for (const char *checks : {"15", "0"}) {
                Cvar_Set("vm_rtChecks", checks);
                GenRun compiled = RunGenerated(stem, VM_MODE_COMPILED, number, arg);
                Cvar_Set("vm_rtChecks", "15");
                if (number == 3) {
                    // For call 3 both back ends must agree on whether it stops. After a stop, the
                    // half-finished value, memory and log are not compared.
                    EXPECT_EQ(interpreted.dropped, compiled.dropped) << LastErrorText();
                    if (interpreted.dropped || compiled.dropped)
                        continue;
                } else {
                    EXPECT_FALSE(interpreted.dropped);
                    EXPECT_FALSE(compiled.dropped) << LastErrorText();
                }
                EXPECT_EQ(interpreted.value, compiled.value) << "checks " << checks;
                EXPECT_TRUE(interpreted.memory == compiled.memory) << "checks " << checks << ": memory differs";
                EXPECT_EQ(interpreted.log, compiled.log) << "checks " << checks;
                compared++;
            }
        }
    }
    // Calls 0 and 5 alone make 100 * 2 * 2 = 400 comparisons. Call 3 adds up to 200 more,
    // depending on how many of its transfers finish.
    EXPECT_GE(compared, 400);
}

// The set's name becomes the test's suffix, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Features, IA32Compiler, ::testing::ValuesIn(kFeatureSets),
                         [](const ::testing::TestParamInfo<FeatureSet> &info) { return info.param.name; });

}  // namespace
