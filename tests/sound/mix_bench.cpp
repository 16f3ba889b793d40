// One second of output at 44100 Hz mixed from 32 playing channels, against a
// plain C++ loop that sums the same samples with the same scales into the same
// ring, and against the memory traffic alone (a copy of every byte the mix reads
// and writes). Ratios are printed from this run.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "../bench_median.h"
#include "core/engine_fixture.h"
#include "core/sys.h"
#include "platform/posix/snd_virtual.h"
#include "sound/snd_local.h"

namespace {

// Setup starts this many sounds and exits if a different number is playing, since the loops
// compared below assume the same count.
constexpr int CHANNELS = 32;
constexpr int FRAMES = 44100;   // one second

// Flat copies, so the plain loop reads straight through memory without following the chunk list.
std::vector<short> sources[CHANNELS];   // each channel's samples, contiguous
int leftScale[CHANNELS], rightScale[CHANNELS];

// Runs once however often the benchmarks call it. The sound file has to be written before it is
// registered, and the settings made before Snd_Init.
void Setup() {
    static bool done;
    if (done)
        return;
    done = true;
    StartEngine();
    std::string game = std::string(Cvar_StringValue("fs_basepath")) + "/basek4";
    std::string cmd = std::string("python3 \"") + VORN_SOURCE_DIR_PATH + "/tools/mkwav.py\" \"" + game +
                      "/sound/bench.wav\" --rate 44100 --samples sine:440:12000:50000";
    if (system(cmd.c_str()) != 0) {
        fprintf(stderr, "mkwav failed: %s\n", cmd.c_str());
        exit(1);
    }
    snd_virtual.scripted = 1;
    windowActive = 1;
    Cvar_Set("s_khz", "44");
    Cvar_Set("s_volume", "0.8");
    Snd_Init();
    Snd_BeginRegistration();
    SoundHandle h = Snd_RegisterSound("sound/bench", 0);
    static const Vec3 axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    static const Vec3 zero = {0, 0, 0};
    Snd_UpdateListener(0, zero, axis, 0);
    for (int i = 0; i < CHANNELS; i++) {
        // Positions run from (100, -200) to (720, 265), so the channels get differing left and
        // right volumes. Each sound has its own entity, 10 to 41, because repeats on one entity
        // within a few milliseconds are dropped.
        Vec3 at = {(float)(100 + 20 * i), (float)(i * 15 - 200), 0};
        Snd_StartSound(at, 10 + i, 0, h);
    }
    // This second update computes the volumes of the channels just started; the scales below are
    // read from them.
    Snd_UpdateListener(0, zero, axis, 0);
    int master = (int)(255 * s_volume->value);
    int n = 0;
    for (SoundChannel &ch : s_channels) {
        if (!ch.sound)
            continue;
        // Starting at sample time 0 lines the channel up with the paint from time 0, so the mixer
        // and the plain loop read the same samples.
        ch.startSample = 0;
        leftScale[n] = ch.leftVolume * master;
        rightScale[n] = ch.rightVolume * master;
        for (int k = 0; k < FRAMES; k++) {
            // Walks from the first chunk for every sample, which is slow but outside the timed
            // loops. The sound must hold at least FRAMES samples, or the walk would leave the
            // list.
            const SoundChunk *c = ch.sound->soundData;
            for (int j = 0; j < k / SOUND_CHUNK_SAMPLES; j++)
                c = c->next;
            sources[n].push_back(c->sndChunk[k % SOUND_CHUNK_SAMPLES]);
        }
        n++;
    }
    if (n != CHANNELS) {
        fprintf(stderr, "%d channels started, want %d\n", n, CHANNELS);
        exit(1);
    }
}

void BM_Mixer32Channels(benchmark::State &state) {
    Setup();
    // The ring is locked once around all iterations, so locking is not part of the time.
    SNDDMA_BeginPainting();
    for (auto _ : state) {
        // Painting begins at paintedTime, so setting it back makes each iteration mix the same
        // frames.
        s_core.paintedTime = 0;
        S_PaintChannels(FRAMES);
        benchmark::ClobberMemory();
    }
    SNDDMA_EndPainting();
    state.SetItemsProcessed(int64_t(state.iterations()) * FRAMES);
}
BENCHMARK(BM_Mixer32Channels)->Unit(benchmark::kMicrosecond);

void BM_PlainLoop32Channels(benchmark::State &state) {
    Setup();
    static int paint[2 * FRAMES];
    static short out[2 * 16384];
    for (auto _ : state) {
        // The channels add into this buffer, so sums left from the last iteration would carry
        // over.
        memset(paint, 0, sizeof(paint));
        for (int c = 0; c < CHANNELS; c++) {
            const short *s = sources[c].data();
            int l = leftScale[c], r = rightScale[c];
            for (int i = 0; i < FRAMES; i++) {
                // The largest product, 32767 * 255 * 255 = 2130674175, still fits in an int. Eight
                // fraction bits stay until the sum is done: sample 12000 at volume 100 and master
                // 204 adds 956250, which comes out as 3735.
                paint[2 * i] += (s[i] * l) >> 8;
                paint[2 * i + 1] += (s[i] * r) >> 8;
            }
        }
        for (int i = 0; i < 2 * FRAMES; i++) {
            int v = paint[i] >> 8;
            // The mask wraps the index at 32768 shorts, so later frames overwrite earlier ones as
            // in the device's ring. It works because the size is a power of two.
            out[i & (2 * 16384 - 1)] = (short)(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
        }
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * FRAMES);
}
BENCHMARK(BM_PlainLoop32Channels)->Unit(benchmark::kMicrosecond);

// The bytes the mix must move: every source sample read, the output written.
void BM_MemoryBound(benchmark::State &state) {
    Setup();
    static std::vector<short> sink(FRAMES);
    static short out[2 * FRAMES], from[2 * FRAMES];
    benchmark::DoNotOptimize(out);
    for (auto _ : state) {
        for (int c = 0; c < CHANNELS; c++)
            memcpy(sink.data(), sources[c].data(), FRAMES * sizeof(short));
        memcpy(out, from, sizeof(out));
        benchmark::ClobberMemory();
    }
    // Two bytes for each source sample and four for each stereo output frame, 2998800 in an
    // iteration.
    state.SetBytesProcessed(int64_t(state.iterations()) * (CHANNELS * FRAMES * 2 + 4 * FRAMES));
}
BENCHMARK(BM_MemoryBound)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double mixer = reporter.Median("BM_Mixer32Channels"), plain = reporter.Median("BM_PlainLoop32Channels"),
           memory = reporter.Median("BM_MemoryBound");
    // Without all three medians there is no ratio to print, and the check also keeps zero out of
    // the divisors.
    if (mixer > 0 && plain > 0 && memory > 0) {
        printf("mixer / plain loop: %.2f\n", mixer / plain);
        printf("mixer / memory bound: %.2f\n", mixer / memory);
        // The median is in seconds and covers one second of sound, so 0.002 prints as 2.000 ms and
        // 0.20%.
        printf("one second of 32 channels mixed in %.3f ms (%.2f%% of real time)\n", mixer * 1e3, mixer * 1e2);
    }
    benchmark::Shutdown();
    return reporter.ExitCode();
}
