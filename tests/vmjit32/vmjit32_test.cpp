// The IA-32 compiler gives what the interpreter gives: results, printed texts and the
// module's memory, for every assembled program, with SSE, with x87, and without CMOV.
// Hostile programs end in the compiled code's run-time check texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/engine_fixture.h"
#include "vm/vm_local.h"
#include "vm_probe_syscalls.h"
#include "vm_test_support.h"

extern int vm_x86ForcedFeatures;

namespace {

struct FeatureSet {
    const char *name;
    int bits;
};
const FeatureSet kFeatureSets[] = {
    {"sse", CPU_CMOV | CPU_SSE | CPU_SSE2},
    {"x87", CPU_CMOV},
    {"x87_no_cmov", 0},
};

VirtualMachine *Create(VmMode mode) {
    probe_vm = VM_Create(VM_SLOT_GAME, ProbeSystemCall, ProbeDllSystemCall, mode);
    return probe_vm;
}

std::vector<uint8_t> ModuleMemory(VirtualMachine *vm) {
    return std::vector<uint8_t>(vm->dataBase, vm->dataBase + vm->dataLength);
}

// Runs an image's expectation lines in one back end; returns the module memory after.
std::vector<uint8_t> RunLines(const char *which, const std::string &image, VmMode mode,
                              const std::vector<ManifestLine> &lines) {
    VM_FreeAll();
    InstallImage(which, image);
    VirtualMachine *vm = Create(mode);
    EXPECT_NE(vm, nullptr) << image;
    if (!vm)
        return {};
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
        std::string text = "call " + std::to_string(h.command) + " " + std::to_string(h.arg) + " drop \"" + h.text + "\"";
        EXPECT_EQ(CheckManifestLine(vm, text), "");
    }
}

int32_t CallOnce(VirtualMachine *vm, int command, bool *dropped, std::string *error) {
    static intptr_t result;
    result = 0;
    *dropped = RaisesDrop([&] { result = VM_Call(vm, 1, command); });
    if (*dropped) {
        *error = LastErrorText();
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
    VM_FreeAll();

    // without it, addresses are masked into the region: the interpreter's answers
    Cvar_Set("vm_rtChecks", "7");
    for (int command : {0, 1, 2, 3}) {
        SCOPED_TRACE(command);
        int32_t results[2];
        std::vector<uint8_t> memory[2];
        const VmMode modes[2] = {VM_MODE_INTERPRETED, VM_MODE_COMPILED};
        for (int m = 0; m < 2; m++) {
            VM_FreeAll();
            VirtualMachine *v = Create(modes[m]);
            ASSERT_NE(v, nullptr);
            bool dropped;
            std::string error;
            results[m] = CallOnce(v, command, &dropped, &error);
            EXPECT_FALSE(dropped) << error;
            memory[m].assign(v->dataBase, v->dataBase + v->dataMask + 1);
        }
        EXPECT_EQ(results[0], results[1]);
        EXPECT_TRUE(memory[0] == memory[1]) << "region differs";
    }
}

INSTANTIATE_TEST_SUITE_P(Features, IA32Compiler, ::testing::ValuesIn(kFeatureSets),
                         [](const ::testing::TestParamInfo<FeatureSet> &info) { return info.param.name; });

}  // namespace
