// The side files of a bytecode module: "vm/yagame.jts" (jump targets of a
// version-1 image) and "vm/yagame.map" (symbols, read in developer mode), both
// from the input beside a fixed, valid image. The first byte chooses the file and
// whether the table carries the image's checksum, so its body is reached.
// Every refusal and drop error is fine; a crash or a sanitizer report is not.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <filesystem>

#include "core/engine_fixture.h"
#include "filesystem/filesystem.h"
#include "vm/vm_local.h"

namespace {

intptr_t FuzzSystemCall(intptr_t *args) { return args[0]; }

uint32_t imageCrc;

void LoadOnce() {
    VirtualMachine *vm = VM_Create(VM_SLOT_GAME, FuzzSystemCall, nullptr, VM_MODE_INTERPRETED);
    if (vm) {
        imageCrc = vm->crc32;
        for (int call = 0; call < 2; call++) {
            vm_interpreterBudget = 20000;
            VM_Call(vm, 2, call, 7, -1);
        }
    }
}

void Start() {
    static bool started;
    if (started)
        return;
    started = true;
    StartEngine();
    FILE *f = fopen(VM_FUZZ_IMAGE, "rb");
    if (!f)
        return;
    static char image[1 << 20];
    int n = (int)fread(image, 1, sizeof(image), f);
    fclose(f);
    // written past the file system, which refuses to write code files
    std::filesystem::path dir = std::filesystem::path(Cvar_StringValue("fs_homepath")) / "tolvak" / "vm";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (FILE *out = fopen((dir / "yagame.yvm").string().c_str(), "wb")) {
        fwrite(image, 1, (size_t)n, out);
        fclose(out);
    }
    Hunk_SetMark();
    RaisesDrop([] { LoadOnce(); });
    VM_BeginForcedUnload();
    VM_FreeAll();
    VM_EndForcedUnload();
    Hunk_ClearToMark();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > (1 << 16))
        return 0;
    Start();
    static char printed[8192];
    Com_BeginRedirect(printed, sizeof(printed), [](const char *) {});
    static uint8_t file[(1 << 16) + 8];
    size_t n = size - 1;
    memcpy(file, data + 1, n);
    bool map = data[0] & 1;
    if (!map && (data[0] & 2) && n >= 4)
        memcpy(file, &imageCrc, 4);
    FS_HomeRemove("vm/yagame.jts");
    FS_HomeRemove("vm/yagame.map");
    FS_WriteFile(map ? "vm/yagame.map" : "vm/yagame.jts", file, (int)n);
    Cvar_Set("developer", map ? "1" : "0");
    RaisesDrop([] { LoadOnce(); });
    Cvar_Set("developer", "0");
    vm_interpreterBudget = 0;
    VM_BeginForcedUnload();
    VM_FreeAll();
    VM_EndForcedUnload();
    Hunk_ClearTempMemory();
    Hunk_ClearToMark();
    Com_EndRedirect();
    return 0;
}
