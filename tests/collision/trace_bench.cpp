// Box traces per second across a map of about 5000 brushes: through the node tree,
// against the same traces testing every brush (the same brushes in one leaf); point
// and capsule traces through the tree alongside.
#include <benchmark/benchmark.h>

#include <stdio.h>

#include "cm_fixture.h"

namespace {

constexpr int TRACES = 1024;
P3            starts[TRACES], ends[TRACES];

void MakeTraces() {
    uint32_t seed = 99;
    auto next = [&seed](float lo, float hi) {
        seed = seed * 1664525u + 1013904223u;
        return lo + (hi - lo) * (float)(seed >> 8) / (float)(1 << 24);
    };
    for (int i = 0; i < TRACES; i++) {
        starts[i] = {next(-2200, 2200), next(-2200, 2200), next(8, 200)};
        ends[i] = {starts[i].v[0] + next(-300, 300), starts[i].v[1] + next(-300, 300), next(8, 200)};
    }
}

void Traces(benchmark::State &state, const char *map, bool point, int capsule) {
    if (!LoadTestMap(map).empty()) {
        state.SkipWithError("map did not load");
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

void BM_BoxTraceTree(benchmark::State &state) { Traces(state, "many.bsp", false, 0); }
void BM_BoxTraceEveryBrush(benchmark::State &state) { Traces(state, "many_flat.bsp", false, 0); }
void BM_PointTraceTree(benchmark::State &state) { Traces(state, "many.bsp", true, 0); }
void BM_CapsuleTraceTree(benchmark::State &state) { Traces(state, "many.bsp", false, 1); }
BENCHMARK(BM_BoxTraceEveryBrush);
BENCHMARK(BM_BoxTraceTree);
BENCHMARK(BM_PointTraceTree);
BENCHMARK(BM_CapsuleTraceTree);

// Prints the tree's speed as a multiple of the baseline's at the end of the run.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            double perSecond = r.iterations / r.GetAdjustedCPUTime() * 1e9;
            if (r.benchmark_name().find("EveryBrush") != std::string::npos) {
                baseline = perSecond;
            } else if (r.benchmark_name().find("BoxTraceTree") != std::string::npos) {
                tree = perSecond;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double baseline = 0, tree = 0;
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.baseline > 0 && reporter.tree > 0) {
        printf("tree / every brush: %.1fx the traces per second\n", reporter.tree / reporter.baseline);
    }
    benchmark::Shutdown();
    return 0;
}
