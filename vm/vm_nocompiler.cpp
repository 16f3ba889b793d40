// Builds without a native compiler for their target: every module runs
// interpreted.
#include "core/core.h"
#include "vm/vm_local.h"

bool VM_CompileX86(VirtualMachine *vm, const VmHeader *header) { return false; }

int32_t VM_CallCompiled(VirtualMachine *vm, int count, const int32_t *arguments) {
    Com_Error(ERROR_FATAL, "VM_CallCompiled: no compiler in this build");
}
