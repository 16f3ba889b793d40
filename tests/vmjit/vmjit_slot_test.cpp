// The compiler behind the slot code: VM_Create compiles, VM_Call runs the
// compiled code, errors inside it come back through the recovery point, and
// VM_Free releases the code.
#include <gtest/gtest.h>

#include "core/engine_fixture.h"
#include "vm/vm_local.h"
#include "vm_probe_syscalls.h"
#include "vm_test_support.h"

namespace {

class CompiledSlot : public ::testing::Test {
protected:
    void SetUp() override { VmTestStart("vmjit_slot_test"); }
    void TearDown() override { VM_FreeAll(); }
};

// Every line of the probe that holds for bytecode in any back end, through
// VM_Call on a compiled slot; the drop lines raise their errors inside
// compiled code (a run-time check, a dispatcher refusing a pointer).
TEST_F(CompiledSlot, ProbeRunsCompiled) {
    InstallImage("programs", "probe");
    PrintCapture capture;
    probe_vm = VM_Create(VM_SLOT_GAME, ProbeSystemCall, ProbeDllSystemCall, VM_MODE_COMPILED);
    ASSERT_NE(probe_vm, nullptr);
    EXPECT_TRUE(probe_vm->compiled);
    EXPECT_NE(capture.text().find("VM file yagame compiled to "), std::string::npos) << capture.text();
    int checked = 0, drops = 0;
    for (const ManifestLine &line : LoadManifest("programs")) {
        if (line.image != "probe" || (line.scope != "all" && line.scope != "vm")) {
            continue;
        }
        EXPECT_EQ(CheckManifestLine(probe_vm, line.text), "") << line.text;
        checked++;
        drops += line.text.find(" drop ") != std::string::npos;
        // the slot is idle again after every call, whatever happened in it
        EXPECT_EQ(probe_vm->callLevel, 0) << line.text;
        EXPECT_EQ(probe_vm->programStack, (int32_t)probe_vm->dataMask + 1) << line.text;
    }
    EXPECT_GT(checked, 0);
    EXPECT_GT(drops, 0);
}

// A compiled slot's region lies in its reservation (an interpreted one's on
// the hunk); freeing the slot releases both the code and the reservation.
TEST_F(CompiledSlot, FreeReleasesTheCode) {
    InstallImage("programs", "loops");
    VirtualMachine *vm = VM_Create(VM_SLOT_GAME, ProbeSystemCall, ProbeDllSystemCall, VM_MODE_COMPILED);
    ASSERT_NE(vm, nullptr);
    ASSERT_TRUE(vm->compiled);
    EXPECT_TRUE(vm->destroy != nullptr);
    EXPECT_TRUE(vm->dataReservation != nullptr);
    EXPECT_EQ(vm->dataBase + vm->dataAlloc, vm->dataReservation + vm->dataCommitted);
    EXPECT_EQ(VM_Call(vm, 2, 0, 100), 5050);
    VM_Free(vm);
    EXPECT_TRUE(vm->codeBase == nullptr);
    EXPECT_TRUE(vm->dataReservation == nullptr);
    EXPECT_EQ(vm->name[0], 0);

    vm = VM_Create(VM_SLOT_GAME, ProbeSystemCall, ProbeDllSystemCall, VM_MODE_INTERPRETED);
    ASSERT_NE(vm, nullptr);
    EXPECT_TRUE(vm->dataReservation == nullptr);
    EXPECT_EQ(VM_Call(vm, 2, 0, 100), 5050);
}

}  // namespace
