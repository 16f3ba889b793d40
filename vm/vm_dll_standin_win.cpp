// TEMPORARY: loading native game modules until the platform layer's own
// Sys_LoadDll lands; built only while core/sys_shared.cpp does not exist.
// windows.h is left out: its names collide with the core's (TokenType).
extern "C" __declspec(dllimport) void *__stdcall LoadLibraryA(const char *name);
extern "C" __declspec(dllimport) void *__stdcall GetProcAddress(void *library, const char *name);
extern "C" __declspec(dllimport) int __stdcall FreeLibrary(void *library);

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
    DllEntry dllEntry = (DllEntry)GetProcAddress(library, "dllEntry");
    void *vmMain = (void *)GetProcAddress(library, "vmMain");
    if (!dllEntry || !vmMain) {
        FreeLibrary(library);
        return nullptr;
    }
    dllEntry(systemCalls);
    *entryOut = vmMain;
    return library;
}

void Sys_UnloadDll(void *library) {
    if (library)
        FreeLibrary(library);
}
