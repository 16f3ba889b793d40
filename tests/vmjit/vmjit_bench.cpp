// Compiled bytecode against the same kernels in C and against the interpreter.
// The kernels are programs/kernels.asm; each runs KERNEL_STEPS steps a call.
// After the run, a table gives compiled / native and interpreted / compiled.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "bench_median.h"
#include "vmjit_support.h"

using namespace vmjit;

namespace {

constexpr int KERNEL_STEPS = 10000;
// The index of a name is also the index into nativeKernels and the kernel number handed to the
// module, so all three orders must agree, and KERNEL_COUNT must match them.
const char *const kernelNames[] = {"integer_loop", "float_math", "memory_copy", "calls",
                                   "system_calls"};
constexpr int KERNEL_COUNT = 5;

// The C forms, without sanitizer instrumentation so that "native" is native.
#define NATIVE __attribute__((noinline, no_sanitize("address", "undefined")))

// The sum is unsigned so that it may wrap. The product i * i is signed, and fits an int for n up
// to 46341.
NATIVE int32_t IntegerLoop(int n) {
    uint32_t s = 0;
    for (int i = 0; i < n; i++) {
        s += (uint32_t)(i * i) ^ (uint32_t)(i >> 3);
        // Forces the sum to exist after each step, which keeps the compiler from folding or
        // vectorising the loop.
        benchmark::DoNotOptimize(s);
    }
    return (int32_t)s;
}

// Both values depend on the step before. x climbs toward 500 and y settles near 250, so neither
// overflows; the bit pattern is returned to allow an exact comparison.
NATIVE int32_t FloatMath(int n) {
    float x = 1.0f, y = 0.0f;
    for (int i = 0; i < n; i++) {
        x = x * 0.999f + 0.5f;
        y = (y + x * x) * 0.001f;
    }
    int32_t bits;
    memcpy(&bits, &y, 4);
    return bits;
}

int32_t source[1024], destination[1024];

NATIVE int32_t MemoryCopy(int n) {
    for (int i = 0; i < n; i++) {
        // The index wraps after 1024 elements, so step 1024 copies element 0 again.
        destination[i & 1023] = source[i & 1023];
        // Makes the compiler assume memory is read here, so repeated stores cannot be dropped or
        // merged.
        benchmark::ClobberMemory();
    }
    return destination[0];
}

// NATIVE forbids inlining, so the loop in Calls pays for a real call per step. Three steps from 0
// give 3, 7 and 12.
NATIVE int32_t Add3(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b + 3u); }

NATIVE int32_t Calls(int n) {
    int32_t s = 0;
    for (int i = 0; i < n; i++) {
        s = Add3(s, i);
    }
    return s;
}

NATIVE int32_t SystemCalls(int n) {
    int32_t s = 0;
    intptr_t args[VM_SYSCALL_ARG_COUNT] = {};
    VmSystemCall dispatcher = TestDispatcher;
    // Hides the pointer's value from the compiler, so the loop has to make an indirect call.
    benchmark::DoNotOptimize(dispatcher);
    for (int i = 0; i < n; i++) {
        args[0] = 0;
        args[1] = s;
        args[2] = i;
        // The result goes back in as args[1], chaining each call to the one before.
        s = (int32_t)dispatcher(args);
    }
    return s;
}

int32_t (*const nativeKernels[])(int) = {IntegerLoop, FloatMath, MemoryCopy, Calls, SystemCalls};

// Prepared once in main, then shared by the result check and the timed runs.
Module interpreted, compiled;

void Native(benchmark::State &state) {
    int kernel = (int)state.range(0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(nativeKernels[kernel](KERNEL_STEPS));
    }
}

void RunModule(benchmark::State &state, Module &m) {
    int kernel = (int)state.range(0);
    for (auto _ : state) {
        RunResult r = CallModule(m, kernel, KERNEL_STEPS);
        if (!r.ok) {
            state.SkipWithError(r.error.c_str());
            // SkipWithError marks the run as failed but does not leave the loop by itself.
            break;
        }
        benchmark::DoNotOptimize(r.value);
    }
}

void Interpreted(benchmark::State &state) { RunModule(state, interpreted); }
void Compiled(benchmark::State &state) { RunModule(state, compiled); }

// Compile cost: one image compiled again and again, per instruction.
void Compile(benchmark::State &state, const std::string &path) {
    Module m;
    // Loading stays outside the timed loop, so reading the image does not count as compile cost.
    if (!LoadModule(m, path)) {
        state.SkipWithError("image missing");
        return;
    }
    for (auto _ : state) {
        if (!PrepareCompiled(m)) {
            state.SkipWithError("not compiled");
            return;
        }
        // Releases the code inside the timed loop, so its cost is part of the figure; without it
        // the rounds would pile up compiled code.
        m.vm.destroy(&m.vm);
        // The code is gone, so the module must not keep a hook for releasing it.
        m.vm.destroy = nullptr;
    }
    // Items are instructions: 200 rounds of 5000 count as 1000000, which makes the item rate
    // instructions per second.
    state.SetItemsProcessed(state.iterations() * m.vm.instructionCount);
    state.counters["instructions"] = m.vm.instructionCount;
}

}  // namespace

int main(int argc, char **argv) {
    StartEngine();
    SetProgramsDir(VMJIT_PROGRAMS_DIR);
    const std::string kernels = ProgramPath("jit", "kernels");
    if (!LoadModule(interpreted, kernels) || !PrepareInterpreted(interpreted) || !LoadModule(compiled, kernels) ||
        !PrepareCompiled(compiled)) {
        fprintf(stderr, "vmjit_bench: %s is missing or did not load (build vmjit_programs)\n", kernels.c_str());
        return 1;
    }
    // Checked before anything is timed, since a ratio means nothing unless both sides compute the
    // same result. Float results are compared by their bits, with no tolerance.
    for (int k = 0; k < KERNEL_COUNT; k++) {
        int32_t expect = nativeKernels[k](KERNEL_STEPS);
        RunResult c = CallModule(compiled, k, KERNEL_STEPS);
        if (!c.ok || c.value != expect) {
            fprintf(stderr, "kernel %s: compiled %d, native %d\n", kernelNames[k], c.value, expect);
            return 1;
        }
    }
    for (int k = 0; k < KERNEL_COUNT; k++) {
        benchmark::RegisterBenchmark((std::string("native/") + kernelNames[k]).c_str(), Native)->Arg(k);
        benchmark::RegisterBenchmark((std::string("compiled/") + kernelNames[k]).c_str(), Compiled)->Arg(k);
        benchmark::RegisterBenchmark((std::string("interpreted/") + kernelNames[k]).c_str(), Interpreted)
            ->Arg(k);
    }
    // the kernels and the largest generated program: the cost per instruction stays flat
    std::string largest;
    size_t largestSize = 0;
    for (const std::string &stem : ListImages("gen")) {
        size_t size = ReadFile(ProgramPath("gen", stem.c_str())).size();
        // On equal sizes the first image stays. With no generated images largest remains empty,
        // and the loop below skips it.
        if (size > largestSize) {
            largestSize = size;
            largest = ProgramPath("gen", stem.c_str());
        }
    }
    for (const std::string &path : {ProgramPath("jit", "kernels"), largest}) {
        if (!path.empty()) {
            std::string stem = path.substr(path.find_last_of('/') + 1);
            // The lambda copies path, because the list it comes from is gone by the time the
            // benchmark runs.
            benchmark::RegisterBenchmark(("compile/" + stem).c_str(),
                                         [path](benchmark::State &s) { Compile(s, path); });
        }
    }
    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    printf("\n%-14s %16s %20s\n", "kernel", "compiled/native", "interpreted/compiled");
    for (int k = 0; k < KERNEL_COUNT; k++) {
        // The library appends the argument to the registered name, so kernel 0 is looked up as
        // "native/integer_loop/0".
        std::string suffix = std::string(kernelNames[k]) + "/" + std::to_string(k);
        double n = reporter.Median("native/" + suffix);
        double c = reporter.Median("compiled/" + suffix);
        double i = reporter.Median("interpreted/" + suffix);
        // A row needs all three medians to be positive, which also keeps the divisions from a zero
        // divisor.
        if (n > 0 && c > 0 && i > 0) {
            // Medians of 10 native, 15 compiled and 300 interpreted print 1.50 and 20.00: lower is
            // better in the first column, higher in the second.
            printf("%-14s %16.2f %20.2f\n", kernelNames[k], c / n, i / c);
        }
    }
    benchmark::Shutdown();
    return reporter.ExitCode();
}
