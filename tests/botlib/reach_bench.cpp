// The whole reachability calculation (forced, frame by frame until the world is
// initialized) on the 16 x 16, 32 x 32 and 64 x 64 grids. The ratios printed at
// the end are each grid's CPU time over the 16 x 16 grid's, medians of this run:
// the growth with the area count (the pair search is quadratic).
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "../bench_median.h"
#include "bl_standin.h"
#include "botlib/navigation/aas_local.h"
#include "core/engine_fixture.h"

namespace {

BotLibExportTable *bl;

void Setup() {
    if (bl)
        return;
    StartEngine();
    StandIn_Reset();
    bl = StandIn_Bind();
    bl->BotLibInitialize();
    for (const char *name : {"grid16", "grid32", "grid64"}) {
        std::string from = std::string(VORN_NAV_WORLDS) + "/maps/" + name + ".aas";
        if (!StandIn_CopyIn(from, std::string("maps/") + name + ".aas")) {
            fprintf(stderr, "botlib_reach_bench: the navigation world %s is missing (build nav_worlds)\n", from.c_str());
            exit(1);
        }
    }
    bl->BotLibSetVariable("sv_mapChecksum", "0");
    bl->BotLibSetVariable("forcereachability", "1");
}

void BM_ReachCalc(benchmark::State &state) {
    Setup();
    std::string name = "grid" + std::to_string(state.range(0));
    for (auto _ : state) {
        // each load rewrites the file with the links; forcing starts over
        bl->BotLoadMap(name.c_str());
        for (int frame = 0; !bl->AAS_IsInitialized() && frame < 100000; frame++)
            bl->BotStartFrame(1.0f + frame);
        if (!bl->AAS_IsInitialized()) {
            state.SkipWithError("the world did not initialize");
            return;
        }
    }
    state.counters["areas"] = aasworld.numAreas - 1;
    state.counters["links"] = aasworld.numReachability - 1;
}
BENCHMARK(BM_ReachCalc)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    Setup();
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double small = reporter.Median("BM_ReachCalc/16/iterations:1");
    for (int n : {32, 64}) {
        double t = reporter.Median("BM_ReachCalc/" + std::to_string(n) + "/iterations:1");
        if (small > 0 && t > 0)
            printf("reachability of the %d x %d grid / of the 16 x 16 grid: %.1f\n", n, n, t / small);
    }
    benchmark::Shutdown();
    return reporter.ExitCode();
}
