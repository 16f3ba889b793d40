// Routing queries on the 64 x 64 grid (three clusters, 128 portal areas): every
// query from one corner area to a spread of goals, with the caches cleared
// first (cold) and with the caches the first pass made (warm). "vs_point" is a
// query's time over the time of one point-to-area lookup, both in this run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bl_standin.h"
#include "botlib/navigation/aas_local.h"
#include "core/engine_fixture.h"

namespace {

BotLibExportTable *bl;
double pointSeconds;
constexpr int WALK = TFLAG_WALK | TFLAG_AIR;
constexpr int GOALS = 64;

void Setup() {
    if (bl)
        return;
    StartEngine();
    StandIn_Reset();
    bl = StandIn_Bind();
    bl->BotLibInitialize();
    StandIn_CopyIn(std::string(VORN_NAV_WORLDS) + "/maps/grid64.aas", "maps/grid64.aas");
    bl->BotLibSetVariable("sv_mapChecksum", "0");
    bl->BotLoadMap("grid64");
    bl->BotStartFrame(1);
}

int Goal(int i) { return 1 + (i * 4093) % (aasworld.numAreas - 1); }

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PointAreaBaseline(benchmark::State &state) {
    Setup();
    auto start = std::chrono::steady_clock::now();
    int64_t n = 0;
    for (auto _ : state) {
        for (int i = 0; i < GOALS; i++) {
            Vec3 p = {(float)(i * 61 % 4096), (float)(i * 29 % 4096), 24};
            benchmark::DoNotOptimize(bl->AAS_PointAreaNum(p));
        }
        n += GOALS;
    }
    pointSeconds = Seconds(start) / (double)n;
}

void BM_RouteCold(benchmark::State &state) {
    Setup();
    double seconds = 0;
    int64_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        AAS_FreeAllCaches();
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < GOALS; i++)
            benchmark::DoNotOptimize(bl->AAS_TravelTimeToGoal(1, nullptr, Goal(i), WALK));
        seconds += Seconds(start);
        n += GOALS;
    }
    if (pointSeconds > 0)
        state.counters["vs_point"] = seconds / (double)n / pointSeconds;
}

void BM_RouteWarm(benchmark::State &state) {
    Setup();
    for (int i = 0; i < GOALS; i++)
        bl->AAS_TravelTimeToGoal(1, nullptr, Goal(i), WALK);
    auto start = std::chrono::steady_clock::now();
    int64_t n = 0;
    for (auto _ : state) {
        for (int i = 0; i < GOALS; i++)
            benchmark::DoNotOptimize(bl->AAS_TravelTimeToGoal(1, nullptr, Goal(i), WALK));
        n += GOALS;
    }
    if (pointSeconds > 0)
        state.counters["vs_point"] = Seconds(start) / (double)n / pointSeconds;
}

BENCHMARK(BM_PointAreaBaseline);
BENCHMARK(BM_RouteCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RouteWarm);

}  // namespace

BENCHMARK_MAIN();
