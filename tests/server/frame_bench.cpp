// One server frame of the test module (native) with 256 linked entities moving every
// frame, plus traces across the floor against them: through the world sectors, and,
// as the baseline, clipping every entity in turn. The ratio is printed at the end.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "../bench_median.h"
#include "server_fixture.h"

namespace {

constexpr int MOVERS = 256;
constexpr int TRACES = 64;
constexpr int MASK = 1 | 0x2000000;   // solid and bodies: boxes are bodies

void StartBenchLevel() {
    static bool started;
    if (started)
        return;
    started = true;
    ServerTestStart();
    Cvar_Set("yg_logFrames", "0");
    StartLevel(VM_MODE_NATIVE);
    Command(Com_TempFormat("yg_movers %d", MOVERS));
}

// Traces of a box across the floor, fanned over the movers' grid.
void TraceLine(int i, Vec3 start, Vec3 end) {
    float y = -480.0f + 15.0f * (float)i;
    start[0] = -500;
    start[1] = y;
    start[2] = 24;
    end[0] = 500;
    end[1] = y + 7;
    end[2] = 24;
}

const Vec3 kMins = {-4, -4, -4}, kMaxs = {4, 4, 4};

float SectorTraces() {
    float sum = 0;
    for (int i = 0; i < TRACES; i++) {
        Vec3 start, end;
        TraceLine(i, start, end);
        TraceResult tr;
        SV_Trace(&tr, start, kMins, kMaxs, end, ENTITYNUM_NONE, MASK, 0);
        sum += tr.fraction;
    }
    return sum;
}

// The baseline: the world, then every linked entity of the module, nearest hit kept.
float BruteForceTraces() {
    static const Vec3 zero = {0, 0, 0};
    float sum = 0;
    for (int i = 0; i < TRACES; i++) {
        Vec3 start, end;
        TraceLine(i, start, end);
        TraceResult best;
        CM_BoxTrace(&best, start, end, kMins, kMaxs, 0, MASK, 0);
        for (int n = 0; n < sv.gameEntityCount; n++) {
            const GameSharedEntity *e = SV_GameEntityNum(n);
            if (!e->linked || !(e->contents & MASK))
                continue;
            TraceResult tr;
            CM_TransformedBoxTrace(&tr, start, end, kMins, kMaxs, SV_ClipHandleForEntity(e), MASK, e->currentOrigin,
                                   e->brushModel ? e->currentAngles : zero, 0);
            if (tr.fraction < best.fraction)
                best = tr;
        }
        sum += best.fraction;
    }
    return sum;
}

void BM_FrameSectorTraces(benchmark::State &state) {
    StartBenchLevel();
    for (auto _ : state) {
        SV_RunFrame(8);
        benchmark::DoNotOptimize(SectorTraces());
    }
}

void BM_FrameBruteForceTraces(benchmark::State &state) {
    StartBenchLevel();
    for (auto _ : state) {
        SV_RunFrame(8);
        benchmark::DoNotOptimize(BruteForceTraces());
    }
}

void BM_SectorTraces(benchmark::State &state) {
    StartBenchLevel();
    for (auto _ : state)
        benchmark::DoNotOptimize(SectorTraces());
}

void BM_BruteForceTraces(benchmark::State &state) {
    StartBenchLevel();
    for (auto _ : state)
        benchmark::DoNotOptimize(BruteForceTraces());
}

BENCHMARK(BM_FrameBruteForceTraces);
BENCHMARK(BM_FrameSectorTraces);
BENCHMARK(BM_BruteForceTraces);
BENCHMARK(BM_SectorTraces);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    StartBenchLevel();
    if (!Cvar_IntegerValue("sv_running")) {
        fprintf(stderr, "server_frame_bench: the level did not start\n");
        return 1;
    }
    // Both ways must find the same hits, or the comparison means nothing.
    const double sectorSum = SectorTraces(), bruteSum = BruteForceTraces();
    printf("fractions: sectors %.4f, brute force %.4f\n", sectorSum, bruteSum);
    if (fabs(sectorSum - bruteSum) > 1e-3) {
        fprintf(stderr, "server_frame_bench: the sector traces and the brute force find different hits\n");
        return 1;
    }
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Rates: the inverse of the median time of one iteration.
    double frameBrute = reporter.Median("BM_FrameBruteForceTraces"), frameSector = reporter.Median("BM_FrameSectorTraces");
    double brute = reporter.Median("BM_BruteForceTraces"), sector = reporter.Median("BM_SectorTraces");
    if (frameBrute > 0 && frameSector > 0)
        printf("frame with sector traces / with brute force: %.1fx the frames per second\n", frameBrute / frameSector);
    if (brute > 0 && sector > 0)
        printf("sector traces / brute force: %.1fx the traces per second\n", brute / sector);
    benchmark::Shutdown();
    return reporter.ExitCode();
}
