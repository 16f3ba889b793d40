// World costs on the large generated map (32 x 32 rooms): loading it against
// reading its file, the world walk of one view with the marked set kept against
// the walk that re-marks it every frame, and whole frames at 640 x 480 and
// 1024 x 768 drawn with and without the world vertex buffer (CPU time of the
// calling thread; the software rasteriser's own threads are not counted). The
// frames are measured twice: on the software rasteriser, which does its vertex
// work and triangle set-up on the calling thread, and on Mesa's no-op driver (a
// second run of this program with GALLIUM_NOOP=1), where the GPU's work costs
// the CPU nothing.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "renderer/tr_model.h"
#include "renderer/tr_world.h"
#include "tests/bench_median.h"
#include "tests/renderer/renderer_fixture.h"

namespace {

const RendererExportTable *re;
HunkPosition before;

// The engine and the renderer with the map in the game folder; false when the
// map file is missing.
bool StartEngineWithMap() {
    if (!re) {
        re = TestRenderer();
        std::ifstream in(std::string(VORN_RENDERER_MAPS) + "/rbench.bsp", std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.empty())
            return false;
        WriteGameFile("maps/rbench.bsp", bytes);
        Hunk_GetPosition(&before);
    }
    return true;
}

// The renderer started afresh, in a new window when the size changes.
void StartWithMap(int width = 320, int height = 240) {
    StartEngineWithMap();
    if (width != rts.videoWidth || height != rts.videoHeight) {
        re->Shutdown(1);
        rts.videoWidth = width;
        rts.videoHeight = height;
    } else {
        re->Shutdown(0);
    }
    Hunk_RestorePosition(&before);
    StartTestRenderer();
}

void BM_ReadMapFile(benchmark::State &state) {
    StartWithMap();
    for (auto _ : state) {
        void *buffer = nullptr;
        int length = ri.FS_ReadFile("maps/rbench.bsp", &buffer);
        if (length <= 0)
            state.SkipWithError("no map");
        else
            ri.FS_FreeFile(buffer);
    }
}

void BM_LoadWorld(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        StartWithMap();
        state.ResumeTiming();
        if (RaisesDrop([] { re->LoadWorldMap("maps/rbench.bsp"); }))
            state.SkipWithError("load refused");
    }
    state.counters["surfaces"] = s_worldData.numSurfaces;
}

void BM_WorldWalk(benchmark::State &state) {
    StartWithMap();
    if (RaisesDrop([] { re->LoadWorldMap("maps/rbench.bsp"); })) {
        state.SkipWithError("load refused");
        return;
    }
    WorldViewFacts view = {};
    const float origin[3] = {16 * 256 + 128, 16 * 256 + 128, 64};
    Vec3_Copy(origin, view.pvsOrigin);
    Vec3_Copy(origin, view.viewOrigin);
    // A 90-degree view along +x.
    const float normals[4][3] = {{0.7071f, 0.7071f, 0}, {0.7071f, -0.7071f, 0}, {0.7071f, 0, 0.7071f},
                                 {0.7071f, 0, -0.7071f}};
    for (int i = 0; i < 4; i++) {
        Vec3_Copy(normals[i], view.frustum[i].normal);
        view.frustum[i].dist = Vec3_Dot(origin, normals[i]);
        view.frustum[i].type = 3;
        Plane_SetSignBits(&view.frustum[i]);
    }
    const bool remark = state.range(0) != 0;
    for (auto _ : state) {
        r_worldQueued.count = 0;
        view.areaMaskModified = remark;
        R_CollectWorldSurfaces(&view);
    }
    state.counters["queued"] = r_worldQueued.count;
}

// One frame over the whole window from the middle of the map along +x, finished
// on the GL side; the arguments are r_vbo and the window's width (4:3).
void BM_DrawFrame(benchmark::State &state) {
    const int width = (int)state.range(1), height = width * 3 / 4;
    StartEngineWithMap();
    Cvar_Set("r_vbo", state.range(0) ? "1" : "0");
    StartWithMap(width, height);
    if (RaisesDrop([] { re->LoadWorldMap("maps/rbench.bsp"); })) {
        state.SkipWithError("load refused");
        return;
    }
    if (glConfig.vidWidth != width || glConfig.vidHeight != height) {
        state.SkipWithError("the window is not of the asked size");
        return;
    }
    if (state.range(0) && !wvb.numItems) {
        state.SkipWithError("nothing was baked into the world vertex buffer");
        return;
    }
    SceneDefinition fd;
    BenchMapView(&fd, glConfig.vidWidth, glConfig.vidHeight);
    for (auto _ : state) {
        re->BeginFrame(STEREO_CENTER);
        re->ResetScene();
        re->RenderScene(&fd);
        re->FinishFrame(nullptr, nullptr);
        yglFinish();
    }
    state.counters["baked"] = wvb.numItems;
    Cvar_Set("r_vbo", "0");
}

}  // namespace

BENCHMARK(BM_ReadMapFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadWorld)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WorldWalk)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawFrame)->ArgsProduct({{0, 1}, {640, 1024}})->Unit(benchmark::kMillisecond);

namespace {

// This program again with the no-op driver, for the frames alone unless a filter
// was given; its figures are printed by it. 0 when it ran and measured.
int RunWithNoopDriver(std::vector<std::string> args) {
    bool filtered = false;
    for (const std::string &a : args)
        filtered |= a.rfind("--benchmark_filter=", 0) == 0;
    if (!filtered)
        args.push_back("--benchmark_filter=DrawFrame");
    std::vector<char *> child;
    for (std::string &a : args)
        child.push_back(a.data());
    child.push_back(nullptr);
    setenv("GALLIUM_NOOP", "1", 1);
    fflush(stdout);
    pid_t pid;
    int spawned = posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, child.data(), environ);
    unsetenv("GALLIUM_NOOP");
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid) {
        fprintf(stderr, "renderer_world_bench: the run with the no-op driver did not start\n");
        return 1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char **argv) {
    const std::vector<std::string> original(argv, argv + argc);
    benchmark::Initialize(&argc, argv);
    const bool noop = getenv("GALLIUM_NOOP") && atoi(getenv("GALLIUM_NOOP"));
    if (!StartEngineWithMap()) {
        fprintf(stderr, "renderer_world_bench: %s/rbench.bsp is missing (build renderer_bench_map)\n",
                VORN_RENDERER_MAPS);
        return 1;
    }
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double read = reporter.Median("BM_ReadMapFile"), load = reporter.Median("BM_LoadWorld/iterations:5");
    double kept = reporter.Median("BM_WorldWalk/0"), marked = reporter.Median("BM_WorldWalk/1");
    if (read > 0 && load > 0)
        printf("map load / file read: %.1f\n", load / read);
    if (kept > 0 && marked > 0)
        printf("walk re-marking every frame / marks kept: %.2f\n", marked / kept);
    // The driver of the last frames run, for the labels.
    std::string driver = noop ? "the no-op driver, GALLIUM_NOOP=1" : glConfig.rendererString;
    for (int width : {640, 1024}) {
        double plain = reporter.Median("BM_DrawFrame/0/" + std::to_string(width));
        double baked = reporter.Median("BM_DrawFrame/1/" + std::to_string(width));
        if (plain > 0 && baked > 0)
            printf("frame at %d x %d with r_vbo 1 / r_vbo 0 (on %s): %.2f\n", width, width * 3 / 4,
                   driver.c_str(), baked / plain);
    }
    double plain = reporter.Median("BM_DrawFrame/0/640");
    if (plain > 0 && kept > 0)
        printf("world walk / whole frame (r_vbo 0, 640 x 480): %.3f\n", kept / plain);
    if (plain > 0 && load > 0)
        printf("map load / one frame (r_vbo 0, 640 x 480): %.1f\n", load / plain);
    benchmark::Shutdown();
    int failed = reporter.ExitCode();
    bool framesRan = reporter.Median("BM_DrawFrame/0/640") > 0 || reporter.Median("BM_DrawFrame/1/640") > 0 ||
                     reporter.Median("BM_DrawFrame/0/1024") > 0 || reporter.Median("BM_DrawFrame/1/1024") > 0;
    if (!noop && framesRan && !failed)
        failed = RunWithNoopDriver(original);
    return failed;
}
