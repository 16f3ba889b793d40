// The compiler behind the slot code: VM_Create compiles, VM_Call runs the
// compiled code, errors inside it come back through the recovery point, and
// VM_Free gives the code and the region up (to the next module, as new).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/engine_fixture.h"
#include "vm/vm_local.h"
#include "vm_probe_syscalls.h"
#include "vm_test_support.h"

#ifdef _WIN32
#include <windows.h>  // after the engine's headers, whose names it would take
#endif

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

// "r", "w" and "x" as the page holding p allows; empty when it is inaccessible.
std::string Access(const void *p) {
    std::string access;
#ifdef _WIN32
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(p, &info, sizeof(info)) != sizeof(info) || info.State != MEM_COMMIT ||
        (info.Protect & PAGE_GUARD)) {
        return access;
    }
    switch (info.Protect & 0xFF) {
    case PAGE_READONLY: return "r";
    case PAGE_READWRITE: return "rw";
    case PAGE_EXECUTE_READ: return "rx";
    case PAGE_EXECUTE_READWRITE: return "rwx";
    default: return access;
    }
#else
    FILE *maps = fopen("/proc/self/maps", "r");
    char line[512];
    while (maps && fgets(line, sizeof(line), maps)) {
        uintptr_t start, end;
        char perms[8];
        if (sscanf(line, "%lx-%lx %7s", &start, &end, perms) == 3 && (uintptr_t)p >= start &&
            (uintptr_t)p < end) {
            for (int i = 0; i < 3; i++) {
                if (perms[i] != '-') {
                    access += perms[i];
                }
            }
            break;
        }
    }
    if (maps) {
        fclose(maps);
    }
    return access;
#endif
}

// data + lit of an assembled image, as its region starts with them.
std::vector<uint8_t> InitialData(const std::string &image) {
    std::vector<uint8_t> file;
    FILE *f = fopen((AssembledDir("programs") + "/" + image + ".yvm").c_str(), "rb");
    if (f) {
        uint8_t buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) {
            file.insert(file.end(), buffer, buffer + n);
        }
        fclose(f);
    }
    int32_t h[8] = {};
    if (file.size() >= sizeof(h)) {
        memcpy(h, file.data(), sizeof(h));
    }
    const size_t offset = (size_t)h[4], length = (size_t)h[5] + (size_t)h[6];
    if (offset + length > file.size()) {
        ADD_FAILURE() << image << ": no image";
        return {};
    }
    return std::vector<uint8_t>(file.begin() + offset, file.begin() + offset + length);
}

// A slot's memory as a first start leaves it: every committed byte zero but
// the image's data and lit, the guard bytes the last accessible ones.
void ExpectAsNew(const VirtualMachine *vm, const std::string &image) {
    std::vector<uint8_t> data = InitialData(image);
    ASSERT_TRUE(vm->dataReservation != nullptr);
    const uint8_t *end = vm->dataReservation + vm->dataCommitted;
    ASSERT_EQ(vm->dataBase + vm->dataAlloc, end);
    ASSERT_EQ(memcmp(vm->dataBase, data.data(), data.size()), 0);
    size_t dirty = 0;
    for (const uint8_t *p = vm->dataReservation; p < end; p++) {
        dirty += (p < vm->dataBase || p >= vm->dataBase + data.size()) && *p != 0;
    }
    EXPECT_EQ(dirty, 0u) << "bytes left by an earlier module";
    EXPECT_EQ(Access(end - 1), "rw");
    EXPECT_EQ(Access(end), "");
    EXPECT_EQ(Access(end + 0x40000), "");  // inside any larger commit before it
}

// What a module may leave behind: its bss written, then every committed byte.
void Dirty(VirtualMachine *vm) {
    EXPECT_EQ(VM_Call(vm, 1, 0), 0x5A5A5A5A);
    memset(vm->dataReservation, 0xA5, vm->dataCommitted);
}

// Freed modules leave their memory to the next ones; each of them starts as
// the first did, whether the region shrinks, grows or stays, and its compiled
// code still stops at the first byte past the guard bytes.
TEST_F(CompiledSlot, FreedMemoryComesBackAsNew) {
    VM_Shutdown();  // no spares from earlier tests
    const char *images[] = {"leftover_large", "leftover_small", "leftover_large", "leftover_large"};
    uint8_t *reservation = nullptr;
    uint8_t *code = nullptr;
    for (const char *image : images) {
        SCOPED_TRACE(image);
        InstallImage("programs", image);
        VirtualMachine *vm = VM_Create(VM_SLOT_GAME, ProbeSystemCall, ProbeDllSystemCall, VM_MODE_COMPILED);
        ASSERT_NE(vm, nullptr);
        ASSERT_TRUE(vm->compiled);
        if (reservation) {
            EXPECT_EQ(vm->dataReservation, reservation) << "the spare was not taken";
            EXPECT_EQ(vm->codeBase, code) << "the spare code buffer was not taken";
        }
        reservation = vm->dataReservation;
        code = vm->codeBase;
        EXPECT_EQ(Access(code), "rx");
        ExpectAsNew(vm, image);
        EXPECT_EQ(VM_Call(vm, 1, 1), 0);
        EXPECT_TRUE(RaisesDrop([&] { VM_Call(vm, 1, 2); }));
        EXPECT_EQ(LastErrorText(), "program tried to read/write out of data segment");
        Dirty(vm);
        VM_Free(vm);
        EXPECT_EQ(Access(code), "rw") << "a spare buffer is writable, and so not executable";
    }
    VM_Shutdown();
    EXPECT_EQ(Access(code), "");
    EXPECT_EQ(Access(reservation), "");
}

// A drop in the middle of a load, after the module's memory was written,
// leaves nothing of it to the next start.
static bool CompilerThatDirtiesAndDrops(VirtualMachine *vm, const VmHeader *) {
    memset(vm->dataReservation, 0xA5, vm->dataCommitted);
    Com_Error(ERROR_DROP, "the compiler raised");
}

TEST_F(CompiledSlot, DropInALoadLeavesNothingToTheNext) {
    VM_Shutdown();
    InstallImage("programs", "leftover_large");
    VM_SetCompiler(CompilerThatDirtiesAndDrops);
    EXPECT_TRUE(RaisesDrop([] { VM_Create(VM_SLOT_GAME, ProbeSystemCall, ProbeDllSystemCall, VM_MODE_COMPILED); }));
    VM_SetCompiler(nullptr);
    EXPECT_EQ(VM_FindByName("game"), nullptr);
    VirtualMachine *vm = VM_Create(VM_SLOT_GAME, ProbeSystemCall, ProbeDllSystemCall, VM_MODE_COMPILED);
    ASSERT_NE(vm, nullptr);
    ExpectAsNew(vm, "leftover_large");
    EXPECT_EQ(VM_Call(vm, 1, 1), 0);
}

}  // namespace
