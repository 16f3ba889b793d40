// Hostile cgame and UI system calls: the client runs with the test UI and the test
// cgame (both interpreted bytecode, the recording renderer standing in for the
// renderer) and the input is a stream of calls into the two dispatchers, the first
// byte of each choosing the module, with the arguments of tests/fuzz/syscall_stream.h.
// A drop error is the right answer to a bad call; a crash, a sanitizer report or a
// read or write past either module's region is not.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>

#include "client_fixture.h"
#include "fuzz/syscall_stream.h"

namespace {

const int kCgameRanges[] = {0, 115, 700, 700};
const int kUiRanges[] = {0, 110, 700, 700};

// Calls that would leave the harness: executed or queued command text, and the
// calls that resolve a server name (a name lookup goes outside this machine).
bool Skipped(bool ui, int trap) {
    if (ui)
        return trap == 12 || trap == 73 || trap == 74 || trap == 82;
    return trap == 14;
}

SyscallSnapshot snapshots[2];   // cgame, UI

void Modules() {
    if (!cgvm) {
        snapshots[0].Forget();
        cgvm = VM_Create(VM_SLOT_CGAME, CL_CGameSystemCall, nullptr, VM_MODE_INTERPRETED);
    }
    if (!uivm) {
        snapshots[1].Forget();
        RaisesDrop([] { CL_StartUI(); });
    }
    if (!cgvm || !uivm || VM_IsNative(cgvm) || VM_IsNative(uivm))
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started;
    if (!started) {
        started = true;
        StartClient();
        std::error_code ec;
        std::filesystem::path to = std::filesystem::path(BaseDir()) / "basek4" / "vm" / "cgame.yvm";
        std::filesystem::copy_file(CLIENT_SYSCALL_CGAME, to, std::filesystem::copy_options::overwrite_existing, ec);
        Cvar_Set("vm_ui", "1");
        if (uivm)
            CL_StopUI();
    }
    SyscallStream in{data, data + size};
    for (int calls = 0; calls < 64 && in.More(); calls++) {
        Modules();
        bool ui = in.Byte() & 1;
        VirtualMachine *vm = ui ? uivm : cgvm;
        // both: a drop in one runs the other's shutdown too
        snapshots[0].Restore(cgvm);
        snapshots[1].Restore(uivm);
        SyscallRegion region = SyscallRegionOf(vm);
        int trap = ui ? SyscallTrap(in, kUiRanges, 2) : SyscallTrap(in, kCgameRanges, 2);
        static intptr_t args[VM_SYSCALL_ARG_COUNT];
        SyscallArguments(in, region, args, trap);
        if (Skipped(ui, trap))
            continue;
        static bool callUi;
        callUi = ui;
        PrintCapture capture;
        SyscallPoison(region, true);
        RaisesDrop([] {
            if (callUi)
                CL_UISystemCall(args);
            else
                CL_CGameSystemCall(args);
        });
        SyscallPoison(region, false);
        rec.log.clear();
    }
    return 0;
}
