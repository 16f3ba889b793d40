// TEMPORARY: loading native game modules until the platform layer's own
// Sys_LoadDll lands; built only while core/sys_shared.cpp does not exist.
#include <dlfcn.h>

#include "core/core.h"
#include "core/sys.h"

// Opens a module's shared object, hands it the system-call function and returns the handle for
// Sys_UnloadDll; on failure both the result and *entryOut are null.
void *Sys_LoadDll(const char *module, void **entryOut, SysModuleSystemCall systemCalls) {
    char path[MAX_OSPATH];
    // With 8-byte pointers, module "ui" gives "uix86_64.so".
    Com_sprintf(path, sizeof(path), "%s/%s/%sx%s.so", Cvar_StringValue("fs_basepath"),
                Cvar_StringValue("fs_game"), module, sizeof(void *) == 8 ? "86_64" : "86");
    *entryOut = nullptr;
    // RTLD_NOW makes unresolved symbols fail here instead of in the middle of a call.
    void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        Com_Print("LoadLibrary '%s' failed\n", path);
        return nullptr;
    }
    typedef void (*DllEntry)(SysModuleSystemCall);
    DllEntry dllEntry = (DllEntry)dlsym(library, "dllEntry");
    void *vmMain = dlsym(library, "vmMain");
    if (!dllEntry || !vmMain) {
        dlclose(library);
        return nullptr;
    }
    // Runs before vmMain is handed out, so the module can already make system calls when first
    // entered.
    dllEntry(systemCalls);
    *entryOut = vmMain;
    return library;
}

void Sys_UnloadDll(void *library) {
    if (library)
        dlclose(library);
}
