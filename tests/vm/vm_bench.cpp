// The interpreter against the same loop in C++ (the baseline of the ratio):
// "loops" vmMain(0, n) adds 1..n through locals updated in place.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include "bench_median.h"
#include "vm_probe_syscalls.h"
#include "vm_test_support.h"

static VirtualMachine *LoopsModule() {
    static VirtualMachine *vm;
    if (!vm) {
        setenv("VORN_BINARY_DIR", VM_BENCH_BINARY_DIR, 0);  // the assembled programs, from any folder
        VmTestStart("vm_bench");
        InstallImage("programs", "loops");
        vm = probe_vm = VM_Create(VM_SLOT_GAME, ProbeSystemCall, ProbeDllSystemCall, VM_MODE_INTERPRETED);
        if (!vm) {
            fprintf(stderr, "vm_bench: the loops module in %s/vm/programs did not load (build vm_assembled)\n",
                    getenv("VORN_BINARY_DIR"));
            exit(1);
        }
    }
    return vm;
}

static void BM_NativeLoop(benchmark::State &state) {
    for (auto _ : state) {
        int32_t n = (int32_t)state.range(0), sum = 0;
        for (int32_t i = 1; i <= n; i++) {
            benchmark::DoNotOptimize(sum);
            sum += i;
        }
        benchmark::DoNotOptimize(sum);
    }
}

static void BM_InterpretedLoop(benchmark::State &state) {
    VirtualMachine *vm = LoopsModule();
    for (auto _ : state)
        benchmark::DoNotOptimize(VM_Call(vm, 1, 0, (int)state.range(0)));
}

BENCHMARK(BM_NativeLoop)->Arg(100000);
BENCHMARK(BM_InterpretedLoop)->Arg(100000);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    LoopsModule();  // a missing module fails before anything is timed
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("interpreted loop / the same loop in C++", "BM_InterpretedLoop/100000", "BM_NativeLoop/100000");
    benchmark::Shutdown();
    return reporter.ExitCode();
}
