// Precompiling every file of the fixture tree, next to reading the same bytes
// through the same file import without tokenising them. "vs_read" is the time
// of a full precompile over the time of the plain read, both in this run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bl_standin.h"
#include "botlib/bl_local.h"
#include "botlib/script/script.h"

namespace {

const char *files[] = {"weapons.c", "items.c", "syn.c", "rnd.c", "match.c", "bots/default_c.c",
                       "bots/test_c.c", "bots/default_i.c", "bots/default_w.c", "bots/default_iw.c"};
double baselineSeconds;
int64_t treeBytes;
std::vector<char> scratch(1 << 20);

void Setup() {
    static bool done;
    if (done)
        return;
    done = true;
    StandIn_Reset();
    StandIn_Bind();
    for (const char *f : files)
        treeBytes += (int64_t)StandIn_ReadFile(std::string("botfiles/") + f).size();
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
    Setup();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (const char *f : files)
            ReadPlain(f);
        for (int i = 0; i < 9; i++)
            ReadPlain("inc/shared.h");
    }
    baselineSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                      (double)state.iterations();
    state.SetBytesProcessed(state.iterations() * treeBytes);
}

void BM_PrecompileTree(benchmark::State &state) {
    Setup();
    PC_SetScriptFolder("botfiles");
    int64_t tokens = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (const char *f : files) {
            PrecompilerSource *source = PC_OpenSourceFile(f);
            ScriptToken token;
            while (PC_NextToken(source, &token))
                tokens++;
            PC_CloseSource(source);
        }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                     (double)state.iterations();
    state.SetBytesProcessed(state.iterations() * treeBytes);
    state.counters["tokens"] = benchmark::Counter((double)tokens, benchmark::Counter::kIsRate);
    if (baselineSeconds > 0)
        state.counters["vs_read"] = seconds / baselineSeconds;
}

BENCHMARK(BM_ReadTreeBaseline);
BENCHMARK(BM_PrecompileTree);

}  // namespace

BENCHMARK_MAIN();
