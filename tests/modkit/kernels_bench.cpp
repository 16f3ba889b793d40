// C kernels timed in every form the engine runs a module: native library, compiled
// bytecode and interpreted bytecode. Prints compiled/native and interpreted/native
// ratios (CPU time, medians of the repetitions) from the same run; tools/peerrow.py
// puts them next to the same kernels' wasm in V8.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_median.h"
#include "core/core.h"
#include "vm/vm.h"
#include "vm/vm_local.h"
#include "vm_test_support.h"

namespace {

intptr_t KernelSystemCall(intptr_t *args) {
    if (args[0] == 4)
        return (int32_t)((uint32_t)args[1] + (uint32_t)args[2] + (uint32_t)args[3]);
    Com_Error(ERROR_DROP, "kernels: unexpected system call %d", (int)args[0]);
}

intptr_t KernelDllSystemCall(intptr_t number, ...) {
    intptr_t args[VM_SYSCALL_ARG_COUNT] = {number};
    va_list ap;
    va_start(ap, number);
    for (int i = 1; i <= 3; i++)
        args[i] = va_arg(ap, intptr_t);
    va_end(ap);
    return KernelSystemCall(args);
}

struct Kernel {
    const char *name;
    int command, size;
};
const Kernel kKernels[] = {{"integer", 0, 200000}, {"float", 1, 300}, {"memory", 2, 40},
                           {"calls", 3, 22}, {"syscalls", 4, 100000}};
const struct {
    const char *name;
    VmMode mode;
} kForms[] = {{"native", VM_MODE_NATIVE}, {"compiled", VM_MODE_COMPILED}, {"interpreted", VM_MODE_INTERPRETED}};

void RunKernel(benchmark::State &state, VmMode mode, Kernel kernel) {
    VirtualMachine *vm = VM_Create(VM_SLOT_GAME, KernelSystemCall, KernelDllSystemCall, mode);
    if (!vm) {
        state.SkipWithError("module did not load");
        return;
    }
    if (mode == VM_MODE_COMPILED && !vm->compiled)
        state.SetLabel("no compiler: interpreted");
    for (auto _ : state)
        benchmark::DoNotOptimize(VM_Call(vm, 1, kernel.command, kernel.size));
    VM_Free(vm);
}

// A module's start: load, check and compile (or prepare) the image, then free it.
void StartModule(benchmark::State &state, VmMode mode) {
    HunkPosition before;
    Hunk_GetPosition(&before);
    for (auto _ : state) {
        VirtualMachine *vm = VM_Create(VM_SLOT_GAME, KernelSystemCall, KernelDllSystemCall, mode);
        if (!vm) {
            state.SkipWithError("module did not load");
            return;
        }
        VM_Free(vm);
        Hunk_RestorePosition(&before);
    }
}

}  // namespace

int main(int argc, char **argv) {
    setenv("VORN_BINARY_DIR", KERNELS_BINARY_DIR, 0);  // run by hand, not by CTest
    VmTestStart("modkit_kernels_bench");
    if (!CopyFile(KERNELS_IMAGE, GameDir() + "/vm/yagame.yvm") ||
        !CopyFile(KERNELS_NATIVE, GameDir() + "/" KERNELS_NATIVE_NAME)) {
        fprintf(stderr, "kernel module files missing\n");
        return 1;
    }
    for (const Kernel &k : kKernels)
        for (const auto &f : kForms)
            benchmark::RegisterBenchmark((std::string(k.name) + "/" + f.name).c_str(),
                                         [mode = f.mode, k](benchmark::State &s) { RunKernel(s, mode, k); })
                ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("start/compiled", [](benchmark::State &s) { StartModule(s, VM_MODE_COMPILED); })
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("start/interpreted",
                                 [](benchmark::State &s) { StartModule(s, VM_MODE_INTERPRETED); })
        ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\n%-10s %18s %21s\n", "kernel", "compiled/native", "interpreted/native");
    for (const Kernel &k : kKernels) {
        double native = reporter.Median(std::string(k.name) + "/native");
        if (native <= 0)
            continue;
        // A form the filter left out shows as "-", not as a ratio of nothing.
        char compiled[32] = "-", interpreted[32] = "-";
        double c = reporter.Median(std::string(k.name) + "/compiled");
        double i = reporter.Median(std::string(k.name) + "/interpreted");
        if (c > 0)
            snprintf(compiled, sizeof(compiled), "%.2f", c / native);
        if (i > 0)
            snprintf(interpreted, sizeof(interpreted), "%.2f", i / native);
        printf("%-10s %18s %21s\n", k.name, compiled, interpreted);
    }
    return reporter.ExitCode();
}
