// The assembled programs run interpreted, and the probe as a native library
// gives the same results through "dllEntry"/"vmMain".
#include <gtest/gtest.h>

#include "core/engine_fixture.h"
#include "vm_probe_syscalls.h"
#include "vm_test_support.h"
#include "vm/vm_local.h"

// Runs the manifest's checks on modules loaded from bytecode and then on the probe as a native
// library. Both kinds answer to the same dispatcher and the same expected results, so a difference
// between them shows as a failed line. The fixture frees the modules after each test, because the
// tests load into one slot.
class VmPrograms : public ::testing::Test {
  protected:
    void SetUp() override { VmTestStart("vm_programs_test"); }
    void TearDown() override { VM_FreeAll(); }
};

static VirtualMachine *CreateProbe(VmMode mode) {
    probe_vm = VM_Create(VM_SLOT_GAME, ProbeSystemCall, ProbeDllSystemCall, mode);
    return probe_vm;
}

TEST_F(VmPrograms, EveryProgramInterpreted) {
    std::vector<ManifestLine> lines = LoadManifest("programs");
    ASSERT_FALSE(lines.empty()) << "no manifest in " << AssembledDir("programs");
    std::string current;
    VirtualMachine *vm = nullptr;
    for (const ManifestLine &line : lines) {
        if (line.image != current) {
            // Frees the slot before the next program's load; lines of one program share a module
            // and its state.
            VM_FreeAll();
            InstallImage("programs", line.image);
            vm = CreateProbe(VM_MODE_INTERPRETED);
            current = line.image;
            ASSERT_NE(vm, nullptr) << line.image;
            EXPECT_FALSE(vm->compiled);
        }
        EXPECT_EQ(CheckManifestLine(vm, line.text), "") << line.image;
    }
}

TEST_F(VmPrograms, NativeProbeGivesTheSameResults) {
    // Without the bytecode file a failed library load has nothing to fall back on, so it cannot
    // pass unnoticed.
    RemoveGameFile("vm/yagame.yvm");
    ASSERT_TRUE(CopyFile(VM_PROBE_MODULE, GameDir() + "/" + VM_PROBE_MODULE_NAME));
    VirtualMachine *vm = CreateProbe(VM_MODE_NATIVE);
    ASSERT_NE(vm, nullptr);
    ASSERT_TRUE(VM_IsNative(vm));
    EXPECT_EQ(VM_HiddenCvarFlags(vm), 0);
    int checked = 0;
    for (const ManifestLine &line : LoadManifest("programs")) {
        if (line.image != "probe" || line.scope != "all")
            continue;
        EXPECT_EQ(CheckManifestLine(vm, line.text), "");
        checked++;
    }
    // Guards against a manifest without matching lines, with which the loop would check nothing
    // and still pass.
    EXPECT_GT(checked, 0);
    // the denial text comes back as a host pointer at full width
    const char *text = (const char *)VM_Call(vm, 0, 46);
    EXPECT_STREQ(text, "denied by probe");
    RemoveGameFile(VM_PROBE_MODULE_NAME);
}

TEST_F(VmPrograms, MissingLibraryFallsBackToBytecode) {
    RemoveGameFile(VM_PROBE_MODULE_NAME);
    InstallImage("programs", "probe");
    PrintCapture capture;
    VirtualMachine *vm = CreateProbe(VM_MODE_NATIVE);
    ASSERT_NE(vm, nullptr);
    EXPECT_FALSE(VM_IsNative(vm));
    EXPECT_EQ(VM_HiddenCvarFlags(vm), (int)CVAR_PRIVATE);
    std::string out = capture.text();
    EXPECT_NE(out.find("Loading dll file yagame.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Failed to load dll, looking for yvm.\n"), std::string::npos) << out;
    // Command 0 adds its two arguments, which shows that the bytecode found after the failure
    // really runs.
    EXPECT_EQ(VM_Call(vm, 2, 0, 40, 2), 42);
}
