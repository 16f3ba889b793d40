// The native compiler against the interpreter, and its run-time checks.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vmjit_support.h"
#include "vm/vm_x86_64.h"
#include "vm/vm_probe_syscalls.h"

using namespace vmjit;

namespace {

class CompilerTest : public ::testing::Test {
protected:
    void SetUp() override {
        StartEngine();
        SetRtChecks(15);
        ResetSyscallLog();
    }
    void TearDown() override { SetRtChecks(15); }
};

int32_t FloatBits(float f) {
    int32_t i;
    memcpy(&i, &f, 4);
    return i;
}

struct Outcome {
    RunResult            result;
    std::vector<uint8_t> data;  // data, lit and bss after the call
    std::vector<int32_t> logged;
    int                  counts[128];
};

// Runs a call (number, arguments) on a fresh module of the image.
Outcome RunFresh(const std::string &path, bool compiled, const std::vector<int32_t> &arguments,
                 VmSystemCall dispatcher = nullptr) {
    Outcome o;
    Module m;
    EXPECT_TRUE(LoadModule(m, path, dispatcher)) << path;
    bool prepared = compiled ? PrepareCompiled(m) : PrepareInterpreted(m);
    EXPECT_TRUE(prepared) << path;
    if (!prepared) {
        o.result = RunResult{false, 0, "not prepared"};
        return o;
    }
    ResetSyscallLog();
    o.result = CallModule(m, arguments);
    o.data.assign(m.Data(), m.Data() + m.vm.dataLength);
    o.logged = syscallLog.values;
    memcpy(o.counts, syscallLog.counts, sizeof(o.counts));
    EXPECT_EQ(syscallLog.misaligned, 0) << path << ": a call out of compiled code was misaligned";
    return o;
}

// Returns whether the call ran to its end.
bool ExpectSameRun(const std::string &path, int number, int arg) {
    Outcome interpreted = RunFresh(path, false, {number, arg});
    for (int checks : {15, 0}) {
        SetRtChecks(checks);
        Outcome compiled = RunFresh(path, true, {number, arg});
        SetRtChecks(15);
        SCOPED_TRACE(path + " call " + std::to_string(number) + " vm_rtChecks " +
                     std::to_string(checks));
        EXPECT_EQ(interpreted.result.ok, compiled.result.ok)
            << interpreted.result.error << " / " << compiled.result.error;
        if (!interpreted.result.ok || !compiled.result.ok) {
            continue;  // the two back ends word their run-time errors differently
        }
        EXPECT_EQ(interpreted.result.value, compiled.result.value);
        EXPECT_TRUE(interpreted.data == compiled.data) << "the data regions differ";
        EXPECT_EQ(interpreted.logged, compiled.logged);
        for (int n = 0; n < 102; n++) {
            EXPECT_EQ(interpreted.counts[n], compiled.counts[n]) << "system call " << n;
        }
    }
    return interpreted.result.ok;
}

// Every generated program, compiled (with all checks and with none) and
// interpreted: the same result, the same memory, the same system calls.
TEST_F(CompilerTest, GeneratedProgramsMatchTheInterpreter) {
    std::vector<std::string> stems = ListImages("gen");
    ASSERT_GE(stems.size(), 20u) << "the generated programs are missing";
    size_t completed = 0;
    for (const std::string &stem : stems) {
        std::string path = ProgramPath("gen", stem.c_str());
        completed += ExpectSameRun(path, 0, 11);
        completed += ExpectSameRun(path, 5, -3);
        ExpectSameRun(path, 3, 0);  // a wild transfer: ends as interpreted, or stops in both
    }
    // the generator makes programs that run to their end
    EXPECT_EQ(completed, 2 * stems.size());
}

// The assembled programs of the virtual machine's own tests, with the calls
// their manifest lists ("<stem> <forms> call <number> <arguments> = <result>"): the
// compiled result is the listed one, and memory matches the interpreter's.
TEST_F(CompilerTest, AssembledTestProgramsMatchTheInterpreter) {
    std::vector<uint8_t> manifest = ReadFile("programs/vm/manifest.txt");
    ASSERT_FALSE(manifest.empty()) << "the virtual machine's programs are missing";
    std::string text(manifest.begin(), manifest.end());
    int calls = 0;
    for (size_t at = 0; at < text.size();) {
        size_t eol = text.find('\n', at);
        std::string line = text.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
        at = eol == std::string::npos ? text.size() : eol + 1;
        char stem[64], forms[16];
        int consumed = 0;
        if (sscanf(line.c_str(), "%63s %15s call%n", stem, forms, &consumed) != 2 || consumed == 0) {
            continue;
        }
        std::vector<int32_t> arguments;
        const char *p = line.c_str() + consumed;
        char *rest;
        for (;;) {
            long long v = strtoll(p, &rest, 0);
            if (rest == p) {
                break;
            }
            arguments.push_back((int32_t)v);
            p = rest;
        }
        while (*p == ' ') p++;
        if (*p != '=' || arguments.empty()) {
            continue;
        }
        int32_t expected = (int32_t)strtoll(p + 1, nullptr, 0);
        SCOPED_TRACE(line);
        std::string path = ProgramPath("vm", stem);
        Outcome interpreted = RunFresh(path, false, arguments, ProbeSystemCall);
        // bytecode-only lines may rely on the interpreter's data rule (masking)
        bool allForms = strcmp(forms, "all") == 0;
        for (int checks : {15, 0}) {
            if (checks && !allForms) {
                continue;
            }
            SetRtChecks(checks);
            Outcome compiled = RunFresh(path, true, arguments, ProbeSystemCall);
            SetRtChecks(15);
            ASSERT_TRUE(compiled.result.ok) << compiled.result.error;
            EXPECT_EQ(compiled.result.value, expected);
            EXPECT_EQ(compiled.result.value, interpreted.result.value);
            EXPECT_TRUE(interpreted.data == compiled.data) << "the data regions differ";
        }
        calls++;
    }
    EXPECT_GT(calls, 0);
}

// Unsigned division and remainder by constants against the interpreter, at
// the edges of every divisor and of the 32-bit range.
TEST_F(CompilerTest, DivisionByConstantsMatchesTheInterpreter) {
    const uint32_t divisors[] = {1, 2, 3, 7, 10, 13, 16, 17, 23, 641, 0x10000, 65537,
                                 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFE, 0xFFFFFFFF};
    for (int k = 0; k < (int)(sizeof(divisors) / sizeof(divisors[0])); k++) {
        const uint32_t d = divisors[k];
        const uint32_t values[] = {0, 1, d - 1, d, d + 1, 2 * d - 1, 2 * d, 0x7FFFFFFF, 0x80000000,
                                   0xFFFFFFFE, 0xFFFFFFFF, 0x9E3779B9, 123456789};
        for (uint32_t a : values) {
            EXPECT_TRUE(ExpectSameRun(ProgramPath("jit", "divide"), k, (int32_t)a)) << d << " " << a;
        }
    }
    for (int32_t a : {0, 6, 7, 100, -1}) {
        EXPECT_TRUE(ExpectSameRun(ProgramPath("jit", "divide"), 99, a)) << a;
    }
}

// Against the host's division, for the divisors of the program made by
// tools/vmdivisors.py (of each form the compiler has), from a value of its own
// and from a local in a register, which the division leaves alone; around the
// top multiple, where a reciprocal that is too short is off first.
TEST_F(CompilerTest, DivisionByConstantsMatchesTheHost) {
    Module m;
    ASSERT_TRUE(LoadModule(m, ProgramPath("divisors", "reciprocal")));
    ASSERT_TRUE(PrepareCompiled(m));
    int k = 0;
    for (; CallModule(m, {k, 0, 0}).value != -1; k++) {  // -1: past the last divisor
        uint32_t d;
        memcpy(&d, m.Data() + 16, 4);
        const uint32_t top = 0xFFFFFFFFu / d * d;
        const uint32_t values[] = {0, 1, d - 1, d, d + 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF,
                                   top - d - 1, top - d + 1, top - 1, top, top + 1, 0x9E3779B9};
        for (uint32_t a : values) {
            SCOPED_TRACE(std::to_string(a) + " by " + std::to_string(d));
            RunResult r = CallModule(m, {k, (int32_t)a, 0});
            ASSERT_TRUE(r.ok) << r.error;
            EXPECT_EQ((uint32_t)r.value, a);  // the local kept its value
            uint32_t words[4];
            memcpy(words, m.Data(), sizeof(words));
            const uint32_t expected[4] = {a / d, a % d, (a / d) ^ a, (a % d) ^ a};
            for (int w = 0; w < 4; w++) {
                EXPECT_EQ(words[w], expected[w]) << "word " << w;
            }
        }
    }
    EXPECT_GE(k, 10) << "the divisors are missing";
}

// The benchmark kernels, on a short run each.
TEST_F(CompilerTest, KernelsMatchTheInterpreter) {
    for (int kernel = 0; kernel < 5; kernel++) {
        EXPECT_TRUE(ExpectSameRun(ProgramPath("jit", "kernels"), kernel, 300)) << kernel;
    }
}

#if UINTPTR_MAX != 0xFFFFFFFFu
// The SSE forms of float arithmetic, which hosts without AVX get; the other
// tests run the forms of this host.
TEST_F(CompilerTest, SseFloatFormsMatchTheInterpreter) {
    vm_x64ThreeOperand = 0;
    std::vector<std::string> stems = ListImages("gen");
    ASSERT_GE(stems.size(), 20u) << "the generated programs are missing";
    for (const std::string &stem : stems) {
        std::string path = ProgramPath("gen", stem.c_str());
        ExpectSameRun(path, 0, 11);
        ExpectSameRun(path, 5, -3);
    }
    for (int kernel = 0; kernel < 5; kernel++) {
        EXPECT_TRUE(ExpectSameRun(ProgramPath("jit", "kernels"), kernel, 300)) << kernel;
    }
    vm_x64ThreeOperand = -1;
}
#endif

struct HostileCase {
    int         call;
    int         checks;
    bool        ok;
    int32_t     value;
    const char *error;
};

// Each run-time check stops its hostile program with its text; with the bits
// cleared, what guards the host still stops it, and data addresses are masked.
TEST_F(CompilerTest, RunTimeChecksStopHostilePrograms) {
    const char *badLocation = "program tried to execute code at bad location inside VM";
    const char *outside = "program tried to execute code outside VM";
    const char *data = "program tried to read/write out of data segment";
    const HostileCase cases[] = {
        {0, 15, false, 0, badLocation},  // into another procedure
        {0, VM_RTCHECK_JUMP, false, 0, badLocation},
        {0, 0, false, 0, badLocation},  // whatever the bits say
        {1, 15, false, 0, badLocation},  // no jump target: the table stops it
        {1, 0, false, 0, badLocation},
        {2, 15, false, 0, outside},
        {2, 0, false, 0, outside},
        {3, VM_RTCHECK_PSTACK, false, 0, "program tried to overflow program stack"},
        {3, 15, false, 0, "program tried to overflow program stack"},
        {4, VM_RTCHECK_OPSTACK, false, 0, "program tried to overflow opcode stack"},
        {4, 15, false, 0, "program tried to overflow opcode stack"},
        {5, VM_RTCHECK_DATA, false, 0, data},
        {5, 15 & ~VM_RTCHECK_DATA, true, 0x1234567, nullptr},  // masked: reads offset 0
        {6, 15, false, 0, data},
        {6, 0, true, 1, nullptr},
        {7, 15, false, 0, "program tried to bypass data segment bounds"},
        {8, 15, false, 0, badLocation},
        {8, 0, false, 0, badLocation},
        {9, 15, false, 0, badLocation},
        {9, 0, false, 0, badLocation},
        {10, VM_RTCHECK_PSTACK, false, 0, "program tried to overflow program stack"},
        {11, 15, false, 0, "program tried to overflow program stack"},
        {11, 0, false, 0, "program tried to overflow program stack"},
    };
    for (bool reserved : {false, true})
    for (HostileCase c : cases) {
        SCOPED_TRACE("call " + std::to_string(c.call) + " vm_rtChecks " + std::to_string(c.checks) +
                     (reserved ? " reserved" : ""));
        if (reserved && (c.call == 5 || c.call == 6) && (c.checks & VM_RTCHECK_DATA)) {
            c = HostileCase{c.call, c.checks, true, c.call == 5 ? 0 : 1, nullptr};  // the guard bytes
        }
        SetRtChecks(c.checks);
        Module m;
        m.reserved = reserved;
        ASSERT_TRUE(LoadModule(m, ProgramPath("jit", "hostile")));
        ASSERT_TRUE(PrepareCompiled(m));
        RunResult r = CallModule(m, c.call);
        EXPECT_EQ(r.ok, c.ok) << r.error;
        if (c.ok) {
            EXPECT_EQ(r.value, c.value);
        } else {
            EXPECT_EQ(r.error, c.error);
        }
        // the slot still works after the error landed
        RunResult again = CallModule(m, 99);
        EXPECT_TRUE(again.ok) << again.error;
        EXPECT_EQ(again.value, -1);
    }
}

// With the region in its reservation the range test is the hardware's: an
// access past the guard bytes faults and raises the same text, anywhere in the
// 32-bit range; one inside the guard bytes reaches them. Masking stays masking.
TEST_F(CompilerTest, ReservationPagesStopDataAccesses) {
    const char *data = "program tried to read/write out of data segment";
    struct Case {
        int         call;
        bool        reserved;
        int         checks;
        const char *error;  // none: the call returns
    };
    const Case cases[] = {
        {0, true, 15, data}, {1, true, 15, data}, {2, true, 15, data}, {3, true, 15, data},
        {4, true, 15, nullptr},
        {0, false, 15, data}, {2, false, 15, data}, {4, false, 15, data},  // the range test
        {0, true, 15 & ~VM_RTCHECK_DATA, nullptr}, {2, true, 15 & ~VM_RTCHECK_DATA, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("call " + std::to_string(c.call) + (c.reserved ? " reserved" : " rig") +
                     " vm_rtChecks " + std::to_string(c.checks));
        SetRtChecks(c.checks);
        Module m;
        m.reserved = c.reserved;
        ASSERT_TRUE(LoadModule(m, ProgramPath("jit", "faults")));
        ASSERT_EQ(m.vm.dataReservation != nullptr, c.reserved);
        ASSERT_TRUE(PrepareCompiled(m));
        RunResult r = CallModule(m, c.call);
        EXPECT_EQ(r.ok, c.error == nullptr) << r.error;
        if (c.error) {
            EXPECT_EQ(r.error, c.error);
        } else if (c.call == 4) {
            EXPECT_EQ(r.value, 77);
        }
        RunResult again = CallModule(m, 99);  // the slot still works after the fault
        EXPECT_TRUE(again.ok) << again.error;
        EXPECT_EQ(again.value, -1);
    }
}

TEST_F(CompilerTest, RunningOffTheCodeStops) {
    Module m;
    ASSERT_TRUE(LoadModule(m, ProgramPath("jit", "runoff")));
    ASSERT_TRUE(PrepareCompiled(m));
    RunResult r = CallModule(m, 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "program tried to execute code outside VM");
}

TEST_F(CompilerTest, MaskedStoreWritesOffsetZero) {
    SetRtChecks(0);
    Module m;
    ASSERT_TRUE(LoadModule(m, ProgramPath("jit", "hostile")));
    ASSERT_TRUE(PrepareCompiled(m));
    ASSERT_TRUE(CallModule(m, 6).ok);
    int32_t word;
    memcpy(&word, m.Data(), 4);
    EXPECT_EQ(word, 9);
}

// The fused local updates: x = x + 5 is one in-place addition, y = y nothing.
TEST_F(CompilerTest, LocalUpdatesCompileInPlace) {
    Module m;
    ASSERT_TRUE(LoadModule(m, ProgramPath("jit", "fused")));
    ASSERT_TRUE(PrepareCompiled(m));
    ASSERT_EQ(m.jumpTargets.size(), 4u);
    const uint64_t *table = (const uint64_t *)(m.vm.codeBase + m.vm.codeLength);
    const uint8_t *a1 = (const uint8_t *)(uintptr_t)table[m.jumpTargets[0]];
    const uint8_t *a2 = (const uint8_t *)(uintptr_t)table[m.jumpTargets[1]];
    const uint8_t *b1 = (const uint8_t *)(uintptr_t)table[m.jumpTargets[2]];
    const uint8_t *b2 = (const uint8_t *)(uintptr_t)table[m.jumpTargets[3]];
    ASSERT_EQ(a2 - a1, 4);
    const uint8_t addToFrameWord[] = {0x83, 0x45, 16, 5};  // add dword [rbp+16], 5
    EXPECT_EQ(memcmp(a1, addToFrameWord, 4), 0);
    EXPECT_EQ(b2 - b1, 0);

    RunResult r = CallModule(m, 0);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, 18);
    ExpectSameRun(ProgramPath("jit", "fused"), 0, 0);
}

// System calls 106 and 102 are done inline: the dispatcher never sees them
// from compiled code; the interpreter passes them on.
TEST_F(CompilerTest, InlineSystemCallsSkipTheDispatcher) {
    std::string path = ProgramPath("jit", "inline");
    Outcome compiled = RunFresh(path, true, {0, 0});
    ASSERT_TRUE(compiled.result.ok) << compiled.result.error;
    EXPECT_EQ(compiled.result.value, FloatBits(1.5f));
    EXPECT_EQ(compiled.counts[106], 0);
    Outcome interpreted = RunFresh(path, false, {0, 0});
    EXPECT_EQ(interpreted.result.value, FloatBits(1.5f));
    EXPECT_EQ(interpreted.counts[106], 1);

    compiled = RunFresh(path, true, {1, 0});
    ASSERT_TRUE(compiled.result.ok) << compiled.result.error;
    EXPECT_EQ(compiled.counts[102], 0);
    EXPECT_EQ(compiled.result.value, 'a' | 'b' << 8 | 'c' << 16);
    interpreted = RunFresh(path, false, {1, 0});
    EXPECT_EQ(interpreted.counts[102], 1);
    EXPECT_TRUE(interpreted.data == compiled.data);
}

// The inline string copy keeps to the region: tested with bit 8, else the
// destination is masked (and its count cut at the region's end).
TEST_F(CompilerTest, InlineStringCopyKeepsToTheRegion) {
    std::string path = ProgramPath("jit", "inline");
    Outcome checked = RunFresh(path, true, {2, 0});
    EXPECT_FALSE(checked.result.ok);
    EXPECT_EQ(checked.result.error, "program tried to read/write out of data segment");
    SetRtChecks(0);
    Outcome masked = RunFresh(path, true, {2, 0});
    ASSERT_TRUE(masked.result.ok) << masked.result.error;
    EXPECT_EQ(masked.result.value, 'a' | 'b' << 8 | 'c' << 16);
}

void CompileInline(void *context) { PrepareCompiled(*(Module *)context); }

TEST_F(CompilerTest, ReportsTheCompiledSize) {
    Module m;
    ASSERT_TRUE(LoadModule(m, ProgramPath("jit", "fused")));
    std::string text = CapturePrints(CompileInline, &m);
    ASSERT_TRUE(m.ready);
    EXPECT_EQ(text, "VM file fused compiled to " + std::to_string(m.vm.codeLength) +
                        " bytes of code\n");
    EXPECT_EQ(m.vm.codeLength % 8, 0);
    EXPECT_EQ(m.vm.codeSize, m.vm.codeLength + 8 * m.vm.instructionCount);
    EXPECT_TRUE(m.vm.destroy != nullptr);
}

// A module the verifier refuses is not compiled; nothing stays allocated.
TEST_F(CompilerTest, RefusedCodeFallsBack) {
    Module m;
    ASSERT_TRUE(LoadModule(m, ProgramPath("jit", "fused")));
    // the first OP_ENTER opens a frame of 6 bytes
    VmHeader h;
    memcpy(&h, m.image.data(), sizeof(h));
    ASSERT_EQ(m.image[h.codeOffset], OP_ENTER);
    m.image[h.codeOffset + 1] = 6;
    std::string text = CapturePrints(CompileInline, &m);
    EXPECT_FALSE(m.ready);
    EXPECT_EQ(text, "VM_CompileX86 error: bad entry programStack 6 at 0\n");
    EXPECT_TRUE(m.vm.codeBase == nullptr);
    EXPECT_TRUE(m.vm.destroy == nullptr);
}

}  // namespace
