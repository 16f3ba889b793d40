// The cgame and UI modules' script-source calls: the bot library's script reader,
// reached through the record the spine hands over (CL_SetScriptSources: the client
// never links the library). Every module pointer is checked against the module's region for what is
// written there.
#include <string.h>

#include "client/cl_local.h"
#include "core/game_records.h"

static const ScriptSourceTable *(*cl_scriptSources)(void);

void CL_SetScriptSources(const ScriptSourceTable *(*sources)(void)) { cl_scriptSources = sources; }

// Which module opened each source handle (0 none, 1 cgame, 2 UI): a module reaches
// only its own sources, and what it leaves open is closed when it stops.
constexpr int SCRIPT_HANDLES = 256;
static uint8_t cl_scriptOwner[SCRIPT_HANDLES];

static int CL_ScriptOwnerOf(VirtualMachine *vm) { return vm == cgvm ? 1 : 2; }

static bool CL_ScriptOwns(VirtualMachine *vm, intptr_t handle) {
    return handle > 0 && handle < SCRIPT_HANDLES && cl_scriptOwner[handle] == CL_ScriptOwnerOf(vm);
}

void CL_CloseScriptSources(VirtualMachine *vm) {
    const ScriptSourceTable *library = cl_scriptSources ? cl_scriptSources() : nullptr;
    int owner = CL_ScriptOwnerOf(vm);
    for (int i = 1; i < SCRIPT_HANDLES; i++) {
        if (cl_scriptOwner[i] != owner)
            continue;
        if (library && library->PC_CloseSourceHandle)
            library->PC_CloseSourceHandle(i);
        cl_scriptOwner[i] = 0;
    }
}

static const char *CL_ScriptString(VirtualMachine *vm, intptr_t pointer, const char *caller) {
    if (!pointer)
        return "";
    if (VM_IsNative(vm))
        return (const char *)pointer;
    uint32_t size = VM_DataSize(vm);
    uint32_t offset = (uint32_t)pointer & (size - 1);
    const char *text = (const char *)VM_ArgPointer(vm, pointer, 1);
    if (!memchr(text, 0, size - offset))
        Com_Error(ERROR_DROP, "%s: string runs past the data segment", caller);
    return text;
}

static void *CL_ScriptRecord(VirtualMachine *vm, intptr_t pointer, uint32_t length, const char *caller) {
    if (!pointer)
        Com_Error(ERROR_DROP, "%s: NULL pointer", caller);
    return VM_ArgPointer(vm, pointer, length);
}

intptr_t CL_ScriptSourceCall(VirtualMachine *vm, const char *caller, int which, const intptr_t *args) {
    const ScriptSourceTable *library = cl_scriptSources ? cl_scriptSources() : nullptr;
    switch (which) {
    case 0: {
        const char *text = CL_ScriptString(vm, args[1], caller);
        return library && library->PC_AddGlobalMacro ? library->PC_AddGlobalMacro(text) : 0;
    }
    case 1: {
        const char *name = CL_ScriptString(vm, args[1], caller);
        int handle = library && library->PC_OpenSourceHandle ? library->PC_OpenSourceHandle(name) : 0;
        if (handle <= 0 || handle >= SCRIPT_HANDLES) {
            if (handle > 0 && library->PC_CloseSourceHandle)
                library->PC_CloseSourceHandle(handle);
            return 0;
        }
        cl_scriptOwner[handle] = (uint8_t)CL_ScriptOwnerOf(vm);
        return handle;
    }
    case 2: {
        if (!library || !library->PC_CloseSourceHandle || !CL_ScriptOwns(vm, args[1]))
            return 0;
        cl_scriptOwner[args[1]] = 0;
        return library->PC_CloseSourceHandle((int)args[1]);
    }
    case 3: {
        auto *token = (PrecompilerHandleToken *)CL_ScriptRecord(vm, args[2], sizeof(PrecompilerHandleToken), caller);
        if (!library || !library->PC_ReadHandleToken || !CL_ScriptOwns(vm, args[1]))
            return 0;
        static PrecompilerHandleToken local;
        int result = library->PC_ReadHandleToken((int)args[1], &local);
        memcpy(token, &local, sizeof(local));
        return result;
    }
    case 4: {
        if (!library || !library->PC_HandleFileAndLine || !CL_ScriptOwns(vm, args[1]))
            return 0;
        // The name's length is the library's: the module's buffer is checked for what
        // is written into it.
        static char name[1024];
        int line = 0;
        name[0] = '\0';
        int result = library->PC_HandleFileAndLine((int)args[1], name, &line);
        if (!result)
            return 0;
        name[sizeof(name) - 1] = '\0';
        char *out = (char *)CL_ScriptRecord(vm, args[2], (uint32_t)strlen(name) + 1, caller);
        int *lineOut = (int *)CL_ScriptRecord(vm, args[3], sizeof(int), caller);
        memcpy(out, name, strlen(name) + 1);
        memcpy(lineOut, &line, sizeof(line));
        return result;
    }
    }
    return 0;
}
