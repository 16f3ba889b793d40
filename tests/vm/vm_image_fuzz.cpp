// Loads arbitrary bytes as a bytecode image and, when they pass the checks,
// runs a few entry calls for a bounded number of transfers. Every refusal and
// every drop error is fine; a crash or a sanitizer report is not.
#include <cstdint>
#include <cstring>

#include "core/engine_fixture.h"
#include "vm/vm_local.h"

static VirtualMachine *fuzz_vm;

// 4 writes through the range check; everything else answers its number.
static intptr_t FuzzSystemCall(intptr_t *args) {
    if (args[0] == 4) {
        void *p = VM_ArgPointer(fuzz_vm, args[1], 4);
        if (p)
            memset(p, 0x5A, 4);
    }
    return args[0];
}

static void Start() {
    static bool started;
    if (started)
        return;
    started = true;
    StartEngine();
    Hunk_SetMark();
}

static void Run(const uint8_t *data, size_t size) {
    void *image = Hunk_AllocateTempMemory((int)size);
    memcpy(image, data, size);
    fuzz_vm = VM_CreateFromImage(VM_SLOT_GAME, FuzzSystemCall, image, (int)size, VM_MODE_INTERPRETED);
    if (fuzz_vm) {
        for (int call = 0; call < 3; call++) {
            vm_interpreterBudget = 20000;
            VM_Call(fuzz_vm, 2, call, 7, -1);
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Start();
    // keep regions small: the data region follows from data + lit + bss
    if (size < 32 || size > (1 << 20))
        return 0;
    int32_t bss;
    memcpy(&bss, data + 28, 4);
    if (bss < 0 || bss > (1 << 22))
        return 0;

    static RecoveryPoint saved;
    saved = com_recoveryPoint;
    Com_ResetErrorState();
    static char printed[4096];
    Com_BeginRedirect(printed, sizeof(printed), [](const char *) {});
    if (!COM_TAKE_RECOVERY_POINT(com_recoveryPoint)) {
        com_recoveryPoint.valid = 1;
        Run(data, size);
    }
    com_recoveryPoint = saved;
    Com_EndRedirect();
    vm_interpreterBudget = 0;
    VM_BeginForcedUnload();
    VM_FreeAll();
    VM_EndForcedUnload();
    Hunk_ClearTempMemory();
    Hunk_ClearToMark();
    return 0;
}
