// The system calls of the probe module (tests/vm/programs/probe.asm and its
// native twin native_probe.cpp), for every back end's tests.
#pragma once

#include <cmath>
#include <cstdarg>
#include <cstring>

#include "vm/vm.h"

// The module the probe dispatcher serves (nested calls go back into it).
inline VirtualMachine *probe_vm;

// 0: 1000 + a1; 1: VM_Call(vm, 1, a1, a2); 2: sum of i * a_i over the 15
// arguments; 3: a1 < 0 (arguments arrive sign-extended); 4: *(int32 *)a1 = a2
// through the range check; 106: sqrtf of a1's bits. Others give -1.
inline intptr_t ProbeSystemCall(intptr_t *args) {
    switch (args[0]) {
    case 0:
        return 1000 + args[1];
    case 1:
        return VM_Call(probe_vm, 1, (int)args[1], (int)args[2]);
    case 2: {
        uint32_t sum = 0;
        for (int i = 1; i < VM_SYSCALL_ARG_COUNT; i++)
            sum += (uint32_t)i * (uint32_t)args[i];
        return (int32_t)sum;
    }
    case 3:
        return args[1] < 0;
    case 4: {
        void *p = VM_ArgPointer(probe_vm, args[1], 4);
        int32_t v = (int32_t)args[2];
        memcpy(p, &v, 4);
        return 0;
    }
    case 106: {
        int32_t bits = (int32_t)args[1];
        float f;
        memcpy(&f, &bits, 4);
        f = sqrtf(f);
        memcpy(&bits, &f, 4);
        return bits;
    }
    default:
        return -1;
    }
}

// The variadic form a native module calls: it passes every argument as intptr_t.
inline intptr_t ProbeDllSystemCall(intptr_t number, ...) {
    VmSyscallArgs args = {};
    args[0] = number;
    int count = number == 2 ? 15 : number == 1 || number == 4 ? 2 : 1;
    va_list ap;
    va_start(ap, number);
    for (int i = 1; i <= count; i++)
        args[i] = va_arg(ap, intptr_t);
    va_end(ap);
    return ProbeSystemCall(args);
}
