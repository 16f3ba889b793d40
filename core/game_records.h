// Records shared with the game modules (bytecode and native). Their layout is fixed
// by the modules that were built against it, so every size and offset is asserted.
#pragma once

#include <stddef.h>
#include <stdint.h>

// A module's view of one console variable (Cvar_RegisterForVM, Cvar_Update).
struct VmCvar {
    int32_t handle;              // index into the engine's cvar table
    int32_t modificationCount;
    float   value;
    int32_t integer;
    char    string[256];         // MAX_CVAR_VALUE_STRING
};
static_assert(sizeof(VmCvar) == 272, "VmCvar layout is fixed by the modules");
static_assert(offsetof(VmCvar, modificationCount) == 4, "VmCvar layout");
static_assert(offsetof(VmCvar, value) == 8, "VmCvar layout");
static_assert(offsetof(VmCvar, integer) == 12, "VmCvar layout");
static_assert(offsetof(VmCvar, string) == 16, "VmCvar layout");
