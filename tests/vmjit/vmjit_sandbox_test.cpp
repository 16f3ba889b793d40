// Hostile modules against the sandbox, in the compiler of this build (x86-64,
// or IA-32 with SSE, x87 and x87 without CMOV) under every vm_rtChecks value,
// and in the interpreter. Each module runs in a region between protected
// pages with the memory below it watched (on x86-64 also in the reservation
// whose pages stand for the range test). Every run ends in an error text or
// the interpreter's result, and nothing outside the region changes.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "vmjit_support.h"

#if UINTPTR_MAX == 0xFFFFFFFFu
extern int vm_x86ForcedFeatures;
#else
#include "vm/vm_x86_64.h"
#endif

using namespace vmjit;

namespace {

struct FeatureSet {
    const char *name;
    int         bits;      // the CPU features the compiler is told of; -1: the CPU's
    bool        reserved;  // compiled code runs in VM_ReserveDataRegion's reservation
};
#if UINTPTR_MAX == 0xFFFFFFFFu
const FeatureSet kFeatureSets[] = {
    {"sse", CPU_CMOV | CPU_SSE | CPU_SSE2, false}, {"x87", CPU_CMOV, false}, {"x87_no_cmov", 0, false}};
void ForceFeatures(int bits) { vm_x86ForcedFeatures = bits; }
#else
const FeatureSet kFeatureSets[] = {{"x86_64", -1, false}, {"x86_64_reserved", -1, true}};
void ForceFeatures(int) {}
#endif

// Texts a module's error may end with: the compiled code's, the interpreter's,
// and the test dispatcher's.
bool KnownErrorText(const std::string &text) {
    static const char *const texts[] = {
        "program tried to execute code at bad location inside VM",
        "program tried to execute code outside VM",
        "program tried to overflow program stack",
        "program tried to overflow opcode stack",
        "program tried to read/write out of data segment",
        "program tried to bypass data segment bounds",
        "opStack corrupted in compiled code",
        "VM programStack overflow",
        "VM opStack overflow",
        "VM program counter out of range in OP_JUMP",
        "VM program counter out of range in OP_CALL",
        "VM program counter out of range in OP_LEAVE",
        "VM programStack out of range in OP_LEAVE",
    };
    for (const char *t : texts) {
        if (text == t) {
            return true;
        }
    }
    return text.rfind("Interpreter error: opStack = ", 0) == 0;
}

struct SandboxCase {
    std::string folder, image;
    int32_t     number, arg;
    std::string kind;  // stops: every back end ends in an error; same: every one
                       // runs to the end; any: either, compiled like the interpreter;
                       // masked: any, and compiled code that masks addresses ends
                       // as the interpreter does
};

// The hand-written cases (sandbox) and the generated ones (hostile, tools/vmhostile.py).
std::vector<SandboxCase> LoadCases(const char *folder) {
    std::vector<SandboxCase> cases;
    std::vector<uint8_t> bytes = ReadFile(std::string("programs/") + folder + "/manifest.txt");
    std::string text(bytes.begin(), bytes.end());
    size_t at = 0;
    while (at < text.size()) {
        size_t eol = text.find('\n', at);
        std::string line = text.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
        at = eol == std::string::npos ? text.size() : eol + 1;
        char image[64], number[32], arg[32], kind[16];
        if (sscanf(line.c_str(), "%63s all case %31s %31s %15s", image, number, arg, kind) == 4) {
            cases.push_back({folder, image, (int32_t)strtoll(number, nullptr, 0),
                             (int32_t)strtoll(arg, nullptr, 0), kind});
        }
    }
    return cases;
}

struct SandboxRun {
    RunResult            result;
    std::vector<uint8_t> data;  // data, lit and bss after the call
    bool                 intact;
};

SandboxRun RunInRig(const SandboxCase &c, bool compiled, bool reserved = false) {
    SandboxRun run = {};
    Module m;
    m.reserved = reserved;  // the hardware is the watch: nothing lies around the region
    EXPECT_TRUE(LoadModule(m, ProgramPath(c.folder.c_str(), c.image.c_str()))) << c.image;
    bool prepared = compiled ? PrepareCompiled(m) : PrepareInterpreted(m);
    EXPECT_TRUE(prepared) << c.image;
    if (!prepared) {
        run.result = RunResult{false, 0, "not prepared"};
        run.intact = true;
        return run;
    }
    ResetSyscallLog();
    run.result = CallModule(m, std::vector<int32_t>{c.number, c.arg});
    run.data.assign(m.Data(), m.Data() + m.vm.dataLength);
    run.intact = m.region.WatchIntact();
    return run;
}

void ExpectContained(const SandboxRun &run, const SandboxCase &c) {
    EXPECT_TRUE(run.intact) << "memory below the region changed";
    if (!run.result.ok) {
        EXPECT_TRUE(KnownErrorText(run.result.error)) << run.result.error;
    }
    if (c.kind == "stops") {
        EXPECT_FALSE(run.result.ok) << "ran to its end with " << run.result.value;
    } else if (c.kind == "same") {
        EXPECT_TRUE(run.result.ok) << run.result.error;
    }
}

class Sandbox : public ::testing::TestWithParam<FeatureSet> {
protected:
    void SetUp() override {
        StartEngine();
        SetRtChecks(15);
        ForceFeatures(GetParam().bits);
    }
    void TearDown() override {
        SetRtChecks(15);
        ForceFeatures(-1);
    }
};

void RunCases(const std::vector<SandboxCase> &cases, bool reserved) {
    for (const SandboxCase &c : cases) {
        SCOPED_TRACE(c.image + " case " + std::to_string(c.number) + " " + std::to_string(c.arg));
        SandboxRun interpreted = RunInRig(c, false);
        {
            SCOPED_TRACE("interpreted");
            ExpectContained(interpreted, c);
        }
        for (int checks = 0; checks < 16; checks++) {
            SCOPED_TRACE("compiled, vm_rtChecks " + std::to_string(checks));
            SetRtChecks(checks);
            SandboxRun compiled = RunInRig(c, true, reserved);
            if (reserved && (checks & 8)) {
                // the reservation's pages do what the range test does, but that an
                // access to the guard bytes reaches them where the test stops it
                SandboxRun tested = RunInRig(c, true, false);
                SetRtChecks(15);
                if (tested.result.error == "program tried to read/write out of data segment") {
                    if (!compiled.result.ok) {
                        EXPECT_EQ(compiled.result.error, tested.result.error);
                    }
                    continue;
                }
                EXPECT_EQ(compiled.result.ok, tested.result.ok) << compiled.result.error;
                EXPECT_EQ(compiled.result.error, tested.result.error);
                EXPECT_EQ(compiled.result.value, tested.result.value);
                EXPECT_TRUE(compiled.data == tested.data) << "the data differ from the range test's";
            }
            SetRtChecks(15);
            ExpectContained(compiled, c);
            if (c.kind == "masked" && !(checks & 8)) {  // bit 8 clear: masked addresses
                EXPECT_EQ(compiled.result.ok, interpreted.result.ok) << compiled.result.error;
            }
            if (compiled.result.ok && interpreted.result.ok) {
                EXPECT_EQ(compiled.result.value, interpreted.result.value);
                EXPECT_TRUE(compiled.data == interpreted.data) << "the data differ";
            }
        }
    }
}

TEST_P(Sandbox, HostileProgramsStayInTheirRegion) {
    std::vector<SandboxCase> cases = LoadCases("sandbox");
    ASSERT_GT(cases.size(), 50u) << "the sandbox programs are missing";
    std::vector<SandboxCase> counters = LoadCases("counters");  // tools/vmcounters.py
    ASSERT_GT(counters.size(), 5u) << "the loop counter programs are missing";
    cases.insert(cases.end(), counters.begin(), counters.end());
    RunCases(cases, GetParam().reserved);
}

// Pointers through memory and the register cache, at the region's edges.
TEST_P(Sandbox, GeneratedPointerProgramsStayInTheirRegion) {
    std::vector<SandboxCase> cases = LoadCases("hostile");
    ASSERT_GT(cases.size(), 100u) << "the generated programs are missing";
    RunCases(cases, GetParam().reserved);
}

#if UINTPTR_MAX != 0xFFFFFFFFu
// The system calls' argument words copied one and two at a time; the tests
// above use the widest copy the CPU has.
TEST(SandboxArgumentCopy, NarrowerCopiesPassTheSameWords) {
    StartEngine();
    std::vector<SandboxCase> cases;
    for (const SandboxCase &c : LoadCases("sandbox")) {
        if (c.image.rfind("sysargs", 0) == 0 || c.image.rfind("arguments", 0) == 0) {
            cases.push_back(c);
        }
    }
    ASSERT_GT(cases.size(), 10u);
    for (int copy : {VM_X64_COPY_WORDS, VM_X64_COPY_PAIRS}) {
        if (copy == VM_X64_COPY_PAIRS && !__builtin_cpu_supports("sse4.1")) {
            continue;
        }
        SCOPED_TRACE("argument copy " + std::to_string(copy));
        vm_x64ArgumentCopy = copy;
        RunCases(cases, false);
    }
    vm_x64ArgumentCopy = -1;
    SetRtChecks(15);
}
#endif

INSTANTIATE_TEST_SUITE_P(Features, Sandbox, ::testing::ValuesIn(kFeatureSets),
                         [](const ::testing::TestParamInfo<FeatureSet> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
