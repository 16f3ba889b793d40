// The whole reachability calculation (forced, frame by frame until the world is
// initialized) on the 16 x 16, 32 x 32 and 64 x 64 grids. "vs_16" is a run's
// time over the 16 x 16 run's time in this process: the growth with the area
// count (the pair search is quadratic).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bl_standin.h"
#include "botlib/navigation/aas_local.h"
#include "core/engine_fixture.h"

namespace {

BotLibExportTable *bl;
double smallSeconds;

void Setup() {
    if (bl)
        return;
    StartEngine();
    StandIn_Reset();
    bl = StandIn_Bind();
    bl->BotLibInitialize();
    for (const char *name : {"grid16", "grid32", "grid64"})
        StandIn_CopyIn(std::string(VORN_NAV_WORLDS) + "/maps/" + name + ".aas", std::string("maps/") + name + ".aas");
    bl->BotLibSetVariable("sv_mapChecksum", "0");
    bl->BotLibSetVariable("forcereachability", "1");
}

void BM_ReachCalc(benchmark::State &state) {
    Setup();
    std::string name = "grid" + std::to_string(state.range(0));
    double seconds = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        // each load rewrites the file with the links; forcing starts over
        auto start = std::chrono::steady_clock::now();
        bl->BotLoadMap(name.c_str());
        for (int frame = 0; !bl->AAS_IsInitialized() && frame < 100000; frame++)
            bl->BotStartFrame(1.0f + frame);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        runs++;
    }
    double perRun = seconds / (double)runs;
    if (state.range(0) == 16)
        smallSeconds = perRun;
    state.counters["areas"] = aasworld.numAreas - 1;
    state.counters["links"] = aasworld.numReachability - 1;
    if (smallSeconds > 0)
        state.counters["vs_16"] = perRun / smallSeconds;
}
BENCHMARK(BM_ReachCalc)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
