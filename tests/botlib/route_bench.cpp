// Routing queries on the 64 x 64 grid (three clusters, 128 portal areas): every
// query from one corner area to a spread of goals, with the caches cleared
// first (cold) and with the caches the first pass made (warm). The ratios printed
// at the end are a query's CPU time over that of one point-to-area lookup,
// medians of this run.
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
constexpr int WALK = TFLAG_WALK | TFLAG_AIR;
constexpr int GOALS = 64;

void Setup() {
    if (bl)
        return;
    StartEngine();
    StandIn_Reset();
    bl = StandIn_Bind();
    bl->BotLibInitialize();
    std::string from = std::string(VORN_NAV_WORLDS) + "/maps/grid64.aas";
    if (!StandIn_CopyIn(from, "maps/grid64.aas")) {
        fprintf(stderr, "botlib_route_bench: the navigation world %s is missing (build nav_worlds)\n", from.c_str());
        exit(1);
    }
    bl->BotLibSetVariable("sv_mapChecksum", "0");
    bl->BotLoadMap("grid64");
    bl->BotStartFrame(1);
    if (!bl->AAS_IsInitialized() || aasworld.numAreas <= 1) {
        fprintf(stderr, "botlib_route_bench: %s did not load\n", from.c_str());
        exit(1);
    }
}

int Goal(int i) { return 1 + (i * 4093) % (aasworld.numAreas - 1); }

void BM_PointAreaBaseline(benchmark::State &state) {
    for (auto _ : state) {
        for (int i = 0; i < GOALS; i++) {
            Vec3 p = {(float)(i * 61 % 4096), (float)(i * 29 % 4096), 24};
            benchmark::DoNotOptimize(bl->AAS_PointAreaNum(p));
        }
    }
}

void BM_RouteCold(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        AAS_FreeAllCaches();
        state.ResumeTiming();
        for (int i = 0; i < GOALS; i++)
            benchmark::DoNotOptimize(bl->AAS_TravelTimeToGoal(1, nullptr, Goal(i), WALK));
    }
}

void BM_RouteWarm(benchmark::State &state) {
    for (int i = 0; i < GOALS; i++)
        bl->AAS_TravelTimeToGoal(1, nullptr, Goal(i), WALK);
    for (auto _ : state)
        for (int i = 0; i < GOALS; i++)
            benchmark::DoNotOptimize(bl->AAS_TravelTimeToGoal(1, nullptr, Goal(i), WALK));
}

BENCHMARK(BM_PointAreaBaseline);
BENCHMARK(BM_RouteCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RouteWarm);

}  // namespace

// Each iteration of the three makes GOALS look-ups or queries.
int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    Setup();
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double point = reporter.Median("BM_PointAreaBaseline");
    double cold = reporter.Median("BM_RouteCold"), warm = reporter.Median("BM_RouteWarm");
    if (point > 0 && cold > 0)
        printf("cold query / point-to-area look-up: %.1f\n", cold / point);
    if (point > 0 && warm > 0)
        printf("warm query / point-to-area look-up: %.1f\n", warm / point);
    benchmark::Shutdown();
    return reporter.ExitCode();
}
