// The shader system's costs against baselines of the same run: parsing and
// registering 1000 generated shaders against scanning their script alone, and a
// batch of 10 000 triangles shaded through the stage iterator per `r_primitives`
// path against the evaluation alone (`r_primitives` -1 draws nothing). The ratios
// are of CPU time; the table also shows the wall-clock time the driver's threads take.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <fstream>
#include <string>
#include <vector>

#include "renderer/tr_local.h"
#include "tests/bench_median.h"
#include "tests/renderer/renderer_fixture.h"

namespace {

constexpr int BENCH_SHADERS = 1000;

void Start() {
    static bool started = [] {
        std::ifstream f(std::string(VORN_SHADER_FIXTURES) + "/bench/bench.shader", std::ios::binary);
        std::vector<uint8_t> text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::ifstream image(std::string(VORN_SHADER_FIXTURES) + "/textures/test/red.tga", std::ios::binary);
        std::vector<uint8_t> red((std::istreambuf_iterator<char>(image)), std::istreambuf_iterator<char>());
        TestRendererImports();
        WriteGameFile("scripts/bench.shader", text);
        WriteGameFile("textures/test/red.tga", red);
        StartTestRenderer();
        // Loaded before the hunk positions are taken, so the image table keeps it.
        R_FindImageFile("textures/test/red.tga", IMAGE_MIPMAP | IMAGE_PICMIP);
        return true;
    }();
    (void)started;
}

void BM_ScanScripts(benchmark::State &state) {
    Start();
    HunkPosition position;
    Hunk_GetPosition(&position);
    for (auto _ : state) {
        R_InitializeShaders();
        Hunk_RestorePosition(&position);
    }
    R_InitializeShaders();
}

void BM_ParseShaders(benchmark::State &state) {
    Start();
    HunkPosition position;
    Hunk_GetPosition(&position);
    char name[MAX_QPATH];
    for (auto _ : state) {
        R_InitializeShaders();
        for (int i = 0; i < BENCH_SHADERS; i++) {
            snprintf(name, sizeof(name), "bench/s%d", i);
            if (R_ShaderForName(name, -1, true)->defaulted)
                state.SkipWithError("defaulted");
        }
        Hunk_RestorePosition(&position);
    }
    R_InitializeShaders();
}

void BM_ShadeTriangles(benchmark::State &state) {
    Start();
    Shader *sh = R_ShaderForName("bench/s3", -1, true);
    Cvar_Set("r_primitives", std::to_string(state.range(0)).c_str());
    const float st[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const byte colors[4][4] = {{255, 255, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}};
    memset(&tr_shading, 0, sizeof(tr_shading));
    for (auto _ : state) {
        RB_BeginBatch(sh, 0);
        for (int q = 0; q < 5000; q++) {   // two triangles each
            float x = (float)(q % 100) * 0.01f - 0.5f, y = (float)(q / 100) * 0.02f - 0.5f;
            const float xyz[4][3] = {{x, y, 0}, {x + 0.01f, y, 0}, {x + 0.01f, y + 0.02f, 0}, {x, y + 0.02f, 0}};
            RB_TessPolyVertexes(4, xyz, st, colors);
        }
        RB_EndSurface();
        yglFinish();
    }
    Cvar_Set("r_primitives", "0");
    state.SetItemsProcessed(state.iterations() * 10000);
}

}  // namespace

BENCHMARK(BM_ScanScripts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseShaders)->Unit(benchmark::kMillisecond);
// The driver draws on threads of its own: wall-clock time.
BENCHMARK(BM_ShadeTriangles)->Arg(-1)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->UseRealTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double scan = reporter.Median("BM_ScanScripts"), parse = reporter.Median("BM_ParseShaders");
    if (scan > 0 && parse > 0)
        printf("parsing and registering %d shaders / scanning their script: %.2f\n", BENCH_SHADERS, parse / scan);
    double none = reporter.Median("BM_ShadeTriangles/-1/real_time");
    for (int p = 0; p <= 3; p++) {
        double t = reporter.Median("BM_ShadeTriangles/" + std::to_string(p) + "/real_time");
        if (none > 0 && t > 0)
            printf("10000 triangles with r_primitives %d / evaluation alone: %.2f\n", p, t / none);
    }
    benchmark::Shutdown();
    return reporter.ExitCode();
}
