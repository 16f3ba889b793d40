// The test module in C, loaded by the engine in every form it takes: the bytecode image
// interpreted and compiled, and the native library. Every form must print and return
// exactly the same.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string>

#include "core/core.h"
#include "vm/vm.h"
#include "vm/vm_local.h"
#include "vm_test_support.h"

namespace {

VirtualMachine *current;
std::string transcript;

// The numbers of tools/modkit/syscalls/test.def.
intptr_t TestSystemCall(intptr_t *args) {
    auto ptr = [](intptr_t p, uint32_t len) { return (char *)VM_ArgPointer(current, p, len); };
    auto str = [&](intptr_t p) {
        // a module string: check its first byte, then as far as it goes
        const char *s = ptr(p, 1);
        return s ? s : "";
    };
    switch (args[0]) {
    case 0:
        transcript += "print: ";
        transcript += str(args[1]);
        transcript += "\n";
        return 0;
    case 1:
        Com_Error(ERROR_DROP, "module error: %s", str(args[1]));
    case 2:
        return 0;
    case 3:
        return VM_Call(current, 3, (int)args[1], (int)args[2], (int)args[3]);
    case 4:
        return (int32_t)((uint32_t)args[1] + (uint32_t)args[2] + (uint32_t)args[3]);
    case 5:
        return VmFloatResult(VmArgFloat(args[1]) * VmArgFloat(args[2]));
    case 100:
        memset(ptr(args[1], (uint32_t)args[3]), (int)args[2], (size_t)(uint32_t)args[3]);
        return args[1];
    case 101:
        memcpy(ptr(args[1], (uint32_t)args[3]), ptr(args[2], (uint32_t)args[3]), (size_t)(uint32_t)args[3]);
        return args[1];
    case 102:
        strncpy(ptr(args[1], (uint32_t)args[3]), ptr(args[2], 1), (size_t)(uint32_t)args[3]);
        return args[1];
    case 103: return VmFloatResult(sinf(VmArgFloat(args[1])));
    case 104: return VmFloatResult(cosf(VmArgFloat(args[1])));
    case 105: return VmFloatResult(atan2f(VmArgFloat(args[1]), VmArgFloat(args[2])));
    case 106: return VmFloatResult(sqrtf(VmArgFloat(args[1])));
    case 110: return VmFloatResult(floorf(VmArgFloat(args[1])));
    case 111: return VmFloatResult(ceilf(VmArgFloat(args[1])));
    }
    Com_Error(ERROR_DROP, "test module: unknown system call %d", (int)args[0]);
}

// Arguments each call takes: a variadic entry may read no more than it was passed.
int ArgumentCount(intptr_t number) {
    switch (number) {
    case 2: return 0;
    case 0: case 1: case 103: case 104: case 106: case 110: case 111: return 1;
    case 5: case 105: return 2;
    default: return 3;
    }
}

intptr_t TestDllSystemCall(intptr_t number, ...) {
    intptr_t args[VM_SYSCALL_ARG_COUNT] = {number};
    va_list ap;
    va_start(ap, number);
    for (int i = 1; i <= ArgumentCount(number); i++)
        args[i] = va_arg(ap, intptr_t);
    va_end(ap);
    return TestSystemCall(args);
}

struct Command {
    int number, arg0, arg1;
};
// The commands of tests/modkit/testmod.c with the arguments its reference host uses.
const Command kCommands[] = {{0, 20, 0},  {1, 100, 0}, {2, 5, 0},   {3, 7, 0},  {4, 10, 0},
                             {5, 3, 0},   {6, 1, 0},   {7, 5, 0},   {8, 1234, 0}, {9, 77, 0},
                             {10, -100, 7}, {11, 5, 0}, {12, 0x5A, 0}, {13, 0, 0}};
// The twelve programs of tests/modkit/gamecode, each with its argument.
const Command kPrograms[] = {{0, 3, 0}, {1, 3, 0}, {2, 3, 0}, {3, 3, 0}, {4, 3, 0},  {5, 3, 0},
                             {6, 3, 0}, {7, 3, 0}, {8, 3, 0}, {9, 3, 0}, {10, 3, 0}, {11, 3, 0}};

template <size_t N>
std::string RunModule(VmMode mode, const Command (&commands)[N], bool *native, bool *compiled) {
    transcript.clear();
    current = VM_Create(VM_SLOT_GAME, TestSystemCall, TestDllSystemCall, mode);
    if (!current)
        return "no module";
    *native = VM_IsNative(current);
    *compiled = current->compiled;
    for (const Command &c : commands) {
        intptr_t r = VM_Call(current, 3, c.number, c.arg0, c.arg1, 0);
        transcript += std::to_string(c.number) + " " + std::to_string((int32_t)r) + "\n";
    }
    VM_Free(current);
    current = nullptr;
    return transcript;
}

// Native library, interpreted and compiled bytecode give one transcript; the native one
// is returned for the caller's own checks.
template <size_t N>
std::string EveryFormAgrees(const Command (&commands)[N]) {
    bool native = false, compiled = false;
    std::string reference = RunModule(VM_MODE_NATIVE, commands, &native, &compiled);
    EXPECT_TRUE(native) << "the native library did not load";

    std::string interpreted = RunModule(VM_MODE_INTERPRETED, commands, &native, &compiled);
    EXPECT_FALSE(native);
    EXPECT_FALSE(compiled);
    EXPECT_EQ(interpreted, reference);

    std::string bytecode = RunModule(VM_MODE_COMPILED, commands, &native, &compiled);
    EXPECT_FALSE(native);
    EXPECT_EQ(bytecode, reference);
    if (!compiled)
        printf("note: this build has no bytecode compiler; compiled mode ran the interpreter\n");
    return reference;
}

class ModuleForms : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { VmTestStart("modkit_vm_test"); }
    static void Install(const char *image, const char *native) {
        RemoveGameFile(MODKIT_NATIVE_NAME);
        ASSERT_TRUE(CopyFile(image, GameDir() + "/vm/yagame.yvm"));
        if (native) {
            ASSERT_TRUE(CopyFile(native, GameDir() + "/" MODKIT_NATIVE_NAME));
        }
    }
};

TEST_F(ModuleForms, EveryFormGivesTheSameTranscript) {
    Install(MODKIT_IMAGE, MODKIT_NATIVE);
    std::string reference = EveryFormAgrees(kCommands);
    EXPECT_NE(reference.find("print: [77|  -77|7   |beef|z|str|3.14|-0042]"), std::string::npos) << reference;
}

// Programs of the kind game code holds, at each optimisation of both forms.
struct GamecodeBuild {
    const char *level, *image, *native;
};
const GamecodeBuild kGamecode[] = {
#include "modkit_paths.h"
};

TEST_F(ModuleForms, GameCodeProgramsAgreeAtEveryOptimisation) {
    for (const GamecodeBuild &build : kGamecode) {
        SCOPED_TRACE(build.level);
        Install(build.image, build.native);
        std::string reference = EveryFormAgrees(kPrograms);
        // the programs check themselves too
        EXPECT_EQ(reference.find("bad"), std::string::npos) << reference;
        for (const char *line : {"round trip ok", "NaN checks c59a", "143 of 143 identities", "depth 300",
                                 "fill: 1 areas, largest 2106", "loops agree with builtins 1", "11 -14697211"})
            EXPECT_NE(reference.find(line), std::string::npos) << line << "\n" << reference;
    }
}

// The reference runner's answers for single instructions (tests/modkit/vm_rules.py)
// against the engine's own: the checks of the translator model the VM by that runner.
struct VmRuleCase {
    int op;
    const char *name;
    uint32_t a, b, expected;
    bool anyNan;
};
const VmRuleCase kVmRules[] = {
#include "vmrules_cases.h"
};

TEST_F(ModuleForms, ReferenceRunnerKeepsTheVmsRules) {
    Install(MODKIT_VMRULES_IMAGE, nullptr);
    for (VmMode mode : {VM_MODE_INTERPRETED, VM_MODE_COMPILED}) {
        SCOPED_TRACE(mode == VM_MODE_INTERPRETED ? "interpreted" : "compiled");
        VirtualMachine *vm = VM_Create(VM_SLOT_GAME, TestSystemCall, TestDllSystemCall, mode);
        ASSERT_NE(vm, nullptr);
        int wrong = 0;
        for (const VmRuleCase &c : kVmRules) {
            uint32_t r = (uint32_t)VM_Call(vm, 3, c.op, (int)c.a, (int)c.b, 0);
            bool nan = (r & 0x7F800000u) == 0x7F800000u && (r & 0x7FFFFFu);
            if (r != c.expected && !(c.anyNan && nan) && ++wrong <= 20) {
                ADD_FAILURE() << c.name << " " << std::hex << c.a << ", " << c.b << ": the VM gives " << r
                              << ", the reference runner " << c.expected;
            }
        }
        VM_Free(vm);
    }
}

}  // namespace
