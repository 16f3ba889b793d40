// Box traces through the node tree of generated maps of 10 to 10000 brushes (a floor
// and pillars, a balanced tree with a few brushes per leaf), against the same traces
// testing every brush (the same brushes in one leaf); point and capsule traces through
// the tree alongside. Prints the tree's speed-up over testing every brush per size.
#include <benchmark/benchmark.h>

#include <stdio.h>

#include <string>

#include "bench_median.h"
#include "cm_fixture.h"

namespace {

constexpr int TRACES = 1024;
const int     kBrushes[] = {10, 100, 1000, 10000};
P3            starts[TRACES], ends[TRACES];

// Player-sized moves of up to 300 units, spread over the loaded map's pillar field.
void MakeTraces() {
    const CollisionModel &world = cm.cmodels[0];
    float half = world.maxs[0] - 64;  // the floor reaches 64 units past the field
    uint32_t seed = 99;
    auto next = [&seed](float lo, float hi) {
        seed = seed * 1664525u + 1013904223u;
        return lo + (hi - lo) * (float)(seed >> 8) / (float)(1 << 24);
    };
    for (int i = 0; i < TRACES; i++) {
        starts[i] = {next(-half, half), next(-half, half), next(8, 200)};
        ends[i] = {starts[i].v[0] + next(-300, 300), starts[i].v[1] + next(-300, 300), next(8, 200)};
    }
}

void Traces(benchmark::State &state, const std::string &map, bool point, int capsule) {
    std::string error = LoadTestMap(map.c_str());
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    MakeTraces();
    const P3 mins = {-15, -15, -24}, maxs = {15, 15, 32}, zero = {0, 0, 0};
    int      i = 0;
    float    sum = 0;
    for (auto _ : state) {
        TraceResult tr;
        CM_BoxTrace(&tr, starts[i], ends[i], point ? zero : mins, point ? zero : maxs, 0, -1, capsule);
        sum += tr.fraction;
        i = (i + 1) % TRACES;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

std::string MapName(int brushes, bool flat) {
    return "pillars" + std::to_string(brushes) + (flat ? "_flat" : "") + ".bsp";
}

}  // namespace

int main(int argc, char **argv) {
    for (int n : kBrushes) {
        std::string tree = MapName(n, false), flat = MapName(n, true), size = "/" + std::to_string(n);
        benchmark::RegisterBenchmark(("BoxTraceEveryBrush" + size).c_str(),
                                     [flat](benchmark::State &s) { Traces(s, flat, false, 0); });
        benchmark::RegisterBenchmark(("BoxTraceTree" + size).c_str(),
                                     [tree](benchmark::State &s) { Traces(s, tree, false, 0); });
        benchmark::RegisterBenchmark(("PointTraceTree" + size).c_str(),
                                     [tree](benchmark::State &s) { Traces(s, tree, true, 0); });
        benchmark::RegisterBenchmark(("CapsuleTraceTree" + size).c_str(),
                                     [tree](benchmark::State &s) { Traces(s, tree, false, 1); });
    }
    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\n%-8s %26s\n", "brushes", "tree / every brush (box)");
    for (int n : kBrushes) {
        std::string size = "/" + std::to_string(n);
        double every = reporter.Median("BoxTraceEveryBrush" + size), tree = reporter.Median("BoxTraceTree" + size);
        if (every > 0 && tree > 0) {
            printf("%-8d %25.1fx\n", n, every / tree);
        }
    }
    benchmark::Shutdown();
    return reporter.ExitCode();
}
