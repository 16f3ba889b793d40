// Scene building and sorting of 1000 entities against sorting their keys with
// std::stable_sort alone, the radix sort of a full frame against the same, and
// IQM skinning of a 10 000-vertex model against a
// plain loop of the same arithmetic (blend matrix per vertex, no shared influences).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "renderer/tr_model.h"
#include "tests/bench_median.h"
#include "tests/renderer/renderer_fixture.h"

namespace {

constexpr int ENTITIES = 1000;

std::vector<refEntity> SceneEntities() {
    std::vector<refEntity> ents(ENTITIES);
    // The fixed seed gives the same positions on every run.
    std::mt19937 rng(3);
    for (int i = 0; i < ENTITIES; i++) {
        refEntity &e = ents[i];
        memset(&e, 0, sizeof(e));
        e.reType = RT_SPRITE;
        e.origin[0] = 50.0f + (float)(rng() % 500);
        // The remainder is unsigned, so it becomes a float before 100 is taken off; otherwise
        // values below 100 would wrap. The result runs from -100 to 99.
        e.origin[1] = (float)(rng() % 200) - 100;
        Axis_Clear(e.axis);
        e.radius = 4;
        e.shaderHandle = 0;
    }
    return ents;
}

void BM_SceneBuildAndSort(benchmark::State &state) {
    StartTestRenderer();
    const RendererExportTable *re = TestRenderer();
    std::vector<refEntity> ents = SceneEntities();
    SceneDefinition fd;
    memset(&fd, 0, sizeof(fd));
    fd.width = 320;
    fd.height = 240;
    fd.fovX = fd.fovY = 90;
    Axis_Clear(fd.viewAxis);
    // Lets the scene render without a loaded map; RenderScene raises an error for a missing world
    // when this flag is not set.
    fd.flags = RDF_NOWORLDMODEL;
    for (auto _ : state) {
        for (const refEntity &e : ents)
            re->AddRefEntityToScene(&e, 0);
        re->RenderScene(&fd);
        // FinishFrame, which would empty the scene, is not called here. Without this reset the
        // entities of successive rounds would add up until MAX_REFENTITIES is reached and further
        // ones are dropped.
        R_ResetFrameScene();
    }
    state.SetItemsProcessed(state.iterations() * ENTITIES);
}

// The baseline: only the ordering of as many keys, with the standard library.
void BM_SortKeysStd(benchmark::State &state) {
    std::mt19937 rng(3);
    std::vector<DrawSurface> keys(ENTITIES), work(ENTITIES);
    for (auto &k : keys)
        k.sort = (uint32_t)rng();
    for (auto _ : state) {
        // Restores the unsorted order; without it, every round after the first would sort sorted
        // keys. Both vectors have the same size, so the copy needs no new memory, but its time is
        // part of the measurement.
        work = keys;
        std::stable_sort(work.begin(), work.end(), [](const DrawSurface &a, const DrawSurface &b) { return a.sort < b.sort; });
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(state.iterations() * ENTITIES);
}

// A frame's full draw-surface array: the radix sort against std::stable_sort.
void BM_RadixSortFull(benchmark::State &state) {
    // BM_StableSortFull uses the same seed, so both sorts get identical keys.
    std::mt19937 rng(5);
    std::vector<DrawSurface> keys(MAX_DRAWSURFS), work(MAX_DRAWSURFS);
    for (auto &k : keys)
        k.sort = (uint32_t)rng();
    for (auto _ : state) {
        work = keys;
        R_RadixSort(work.data(), (int)work.size());
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(state.iterations() * MAX_DRAWSURFS);
}

void BM_StableSortFull(benchmark::State &state) {
    std::mt19937 rng(5);
    std::vector<DrawSurface> keys(MAX_DRAWSURFS), work(MAX_DRAWSURFS);
    for (auto &k : keys)
        k.sort = (uint32_t)rng();
    for (auto _ : state) {
        work = keys;
        // Compares the unsigned keys alone; surfaces with equal keys keep their order, as they do
        // in the radix sort.
        std::stable_sort(work.begin(), work.end(), [](const DrawSurface &a, const DrawSurface &b) { return a.sort < b.sort; });
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(state.iterations() * MAX_DRAWSURFS);
}

// Loads the model once for both skinning benchmarks. The host file is first copied into the game
// folder, because RegisterModel reads through the engine's file system. A failure is remembered
// too: a missing host file becomes an empty game file, registration returns 0, and every call
// gives null.
const IQMData *BigModel() {
    static const IQMData *data = [] {
        StartTestRenderer();
        std::ifstream f(std::string(VORN_RENDERER_MODELS) + "/models/bench/big.iqm", std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        WriteGameFile("models/bench/big.iqm", bytes);
        ModelHandle h = TestRenderer()->RegisterModel("models/bench/big.iqm");
        return h ? (const IQMData *)R_ModelForHandle(h)->modelData : nullptr;
    }();
    return data;
}

// Output shared by both skinning benchmarks, refilled from index 0 for each surface, so no surface
// may have more than 1000 vertices.
float xyz[1000][4], normal[1000][4], st[1000][2];
byte  color[1000][4];

void BM_SkinIQM(benchmark::State &state) {
    const IQMData *d = BigModel();
    if (!d) {
        state.SkipWithError("big.iqm did not load");
        return;
    }
    for (auto _ : state) {
        for (int s = 0; s < d->numSurfaces; s++) {
            // The frames 1 and 0 and the blend of 0.5 are the same as in the reference, so both
            // interpolate the same pose.
            R_SkinIQMVertexes(&d->surfaces[s], 1, 0, 0.5f, xyz, normal, st, color);
            benchmark::DoNotOptimize(xyz[0][0]);
        }
    }
    state.SetItemsProcessed(state.iterations() * d->numVertexes);
}

// The same arithmetic written plainly: pose matrices, then per vertex the blend
// of its four weighted matrices, the position and the cofactor normal.
void BM_SkinIQMReference(benchmark::State &state) {
    const IQMData *d = BigModel();
    if (!d) {
        state.SkipWithError("big.iqm did not load");
        return;
    }
    // Twelve floats per joint: three rows of four, with the translation in the last column.
    static float pose[IQM_MAX_JOINTS * 12];
    for (auto _ : state) {
        for (int s = 0; s < d->numSurfaces; s++) {
            const IQMSurface *surf = &d->surfaces[s];
            R_IQMPoseMatrices(d, 1, 0, 0.5f, pose);
            for (int j = 0; j < surf->numVertexes; j++) {
                int v = surf->firstVertex + j;
                // A vertex does not hold its weights itself; it names a set of four joint indexes
                // and four weight bytes, which several vertices may share.
                int inf = d->influences[v];
                const byte *idx = d->influenceBlendIndexes + 4 * inf;
                const byte *wb = d->influenceBlendWeightsByte + 4 * inf;
                float m[12] = {0};
                // Weight bytes are fractions of 255: weights 128 and 127 scale two joint matrices
                // by 0.502 and 0.498, which add up to 1. The index times 12 finds the start of a
                // joint's matrix.
                for (int k = 0; k < 4; k++)
                    for (int c = 0; c < 12; c++)
                        m[c] += wb[k] * (1.0f / 255.0f) * pose[12 * idx[k] + c];
                const float *p = d->positions + 3 * v, *n = d->normals + 3 * v;
                // Row r starts at m[4 * r]: y uses m[4] to m[6] and adds the translation m[7].
                for (int r = 0; r < 3; r++)
                    xyz[j][r] = m[4 * r] * p[0] + m[4 * r + 1] * p[1] + m[4 * r + 2] * p[2] + m[4 * r + 3];
                // The cross products of the rows form the cofactor matrix, which keeps normals
                // perpendicular under uneven scaling. With x doubled, the normal (1, 1, 0) becomes
                // (1, 2, 0), still at right angles to the edge (1, -1, 0), now (2, -1, 0). The
                // length is not restored to 1.
                float r0[3] = {m[0], m[1], m[2]}, r1[3] = {m[4], m[5], m[6]}, r2[3] = {m[8], m[9], m[10]}, c[3];
                Vec3_Cross(r1, r2, c);
                normal[j][0] = Vec3_Dot(c, n);
                Vec3_Cross(r2, r0, c);
                normal[j][1] = Vec3_Dot(c, n);
                Vec3_Cross(r0, r1, c);
                normal[j][2] = Vec3_Dot(c, n);
                st[j][0] = d->texcoords[2 * v];
                st[j][1] = d->texcoords[2 * v + 1];
            }
            // Makes the compiler treat the result as used, so the loop is not removed.
            benchmark::DoNotOptimize(xyz[0][0]);
        }
    }
    state.SetItemsProcessed(state.iterations() * d->numVertexes);
}

}  // namespace

BENCHMARK(BM_SceneBuildAndSort);
BENCHMARK(BM_SortKeysStd);
BENCHMARK(BM_RadixSortFull);
BENCHMARK(BM_StableSortFull);
BENCHMARK(BM_SkinIQM);
BENCHMARK(BM_SkinIQMReference);
int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    // Stops early if the model is unusable, and also moves its loading ahead of the benchmarks, so
    // it falls outside the measured time.
    if (!BigModel()) {
        fprintf(stderr, "renderer_scene_bench: %s/models/bench/big.iqm is missing or did not load\n",
                VORN_RENDERER_MODELS);
        return 1;
    }
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("scene build and sort / std::stable_sort of the keys", "BM_SceneBuildAndSort", "BM_SortKeysStd");
    reporter.PrintRatio("radix sort / std::stable_sort of a full frame", "BM_RadixSortFull", "BM_StableSortFull");
    reporter.PrintRatio("IQM skinning / the plain loop", "BM_SkinIQM", "BM_SkinIQMReference");
    benchmark::Shutdown();
    return reporter.ExitCode();
}
