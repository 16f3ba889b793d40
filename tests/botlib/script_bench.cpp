// Precompiling every file of the fixture tree, next to reading the same bytes
// through the same file import without tokenising them. The ratio printed at the
// end is the CPU time of a full precompile over that of the plain read, medians
// of this run.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "../bench_median.h"
#include "bl_standin.h"
#include "botlib/bl_local.h"
#include "botlib/script/script.h"

namespace {

// Both benchmarks and the byte total walk this list, so each side of the ratio covers the same
// files. Nine of the ten pull in inc/shared.h; adding a file that includes it means raising the 9
// in Setup and in BM_ReadTreeBaseline.
const char *files[] = {"weapons.c", "items.c", "syn.c", "rnd.c", "match.c", "bots/default_c.c",
                       "bots/test_c.c", "bots/default_i.c", "bots/default_w.c", "bots/default_iw.c"};
int64_t treeBytes;
// ReadPlain passes the file's own length to Read, so a fixture may hold at most 1048576 bytes.
std::vector<char> scratch(1 << 20);

void Setup() {
    static bool done;
    if (done)
        return;
    done = true;
    StandIn_Reset();
    StandIn_Bind();
    for (const char *f : files) {
        size_t size = StandIn_ReadFile(std::string("botfiles/") + f).size();
        // An empty file counts as missing too, as only the size is looked at.
        if (size == 0) {
            fprintf(stderr, "botlib_script_bench: botfiles/%s is missing from the fixtures in %s\n", f,
                    VORN_BOTLIB_FIXTURES);
            exit(1);
        }
        treeBytes += (int64_t)size;
    }
    treeBytes += (int64_t)StandIn_ReadFile("botfiles/inc/shared.h").size() * 9;   // included by nine
}

void ReadPlain(const char *name) {
    FileHandle f;
    int length = botImport.FOpenFile((std::string("botfiles/") + name).c_str(), &f, FS_READ);
    botImport.Read(scratch.data(), length, f);
    botImport.CloseFile(f);
    benchmark::DoNotOptimize(scratch.data());
}

void BM_ReadTreeBaseline(benchmark::State &state) {
    for (auto _ : state) {
        for (const char *f : files)
            ReadPlain(f);
        // The precompiler reads the shared header again for each file that includes it, so the
        // plain read repeats it as often.
        for (int i = 0; i < 9; i++)
            ReadPlain("inc/shared.h");
    }
    state.SetBytesProcessed(state.iterations() * treeBytes);
}

void BM_PrecompileTree(benchmark::State &state) {
    // The list holds bare names; this folder plays the part of the "botfiles/" prefix that
    // ReadPlain adds itself.
    PC_SetScriptFolder("botfiles");
    int64_t tokens = 0;
    for (auto _ : state) {
        for (const char *f : files) {
            PrecompilerSource *source = PC_OpenSourceFile(f);
            if (!source) {
                state.SkipWithError("a script did not open");
                return;
            }
            ScriptToken token;
            // Pulling tokens until none is left is what makes the precompiler work through the
            // whole file.
            while (PC_NextToken(source, &token))
                tokens++;
            PC_CloseSource(source);
        }
    }
    state.SetBytesProcessed(state.iterations() * treeBytes);
    // kIsRate divides the total by the elapsed time, giving tokens per second.
    state.counters["tokens"] = benchmark::Counter((double)tokens, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ReadTreeBaseline);
BENCHMARK(BM_PrecompileTree);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    // Must come before the run: the benchmarks need the bound import table and the finished
    // treeBytes.
    Setup();
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("precompiling the tree / reading its bytes", "BM_PrecompileTree", "BM_ReadTreeBaseline");
    benchmark::Shutdown();
    return reporter.ExitCode();
}
