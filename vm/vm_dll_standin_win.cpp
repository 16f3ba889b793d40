// TEMPORARY: loading native game modules until the platform layer's own
// Sys_LoadDll lands; built only while core/sys_shared.cpp does not exist.
#include <windows.h>

#include "core/core.h"
#include "core/sys.h"

void *Sys_LoadDll(const char *module, void **entryOut, SysModuleSystemCall systemCalls) {
    char path[MAX_OSPATH];
    Com_sprintf(path, sizeof(path), "%s/%s/%sx%s.dll", Cvar_StringValue("fs_basepath"),
                Cvar_StringValue("fs_game"), module, sizeof(void *) == 8 ? "86_64" : "86");
    *entryOut = nullptr;
    void *library = (void *)LoadLibraryA(path);
    if (!library) {
        Com_Print("LoadLibrary '%s' failed\n", path);
        return nullptr;
    }
    typedef void (*DllEntry)(SysModuleSystemCall);
    DllEntry dllEntry = (DllEntry)GetProcAddress((HMODULE)library, "dllEntry");
    void *vmMain = (void *)GetProcAddress((HMODULE)library, "vmMain");
    if (!dllEntry || !vmMain) {
        FreeLibrary((HMODULE)library);
        return nullptr;
    }
    dllEntry(systemCalls);
    *entryOut = vmMain;
    return library;
}

void Sys_UnloadDll(void *library) {
    if (library)
        FreeLibrary((HMODULE)library);
}
