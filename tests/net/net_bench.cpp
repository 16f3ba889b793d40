// Huffman write+read of a snapshot-sized message (one player delta and a screen
// of entity deltas) against a plain copy of the same number of bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "bench_median.h"
#include "net/net.h"
#include "net_test_core.h"

namespace {

// Times the coding and decoding of a fixed, made-up snapshot and sets it against copying the same
// number of bytes twice. TypicalSnapshot builds the data once, WriteSnapshot defines the message
// layout, and SnapshotBytes measures the coded size that both benchmarks report and the copy uses.
// The read loop must follow the order of WriteSnapshot field by field. main runs both benchmarks
// and prints the ratio of their medians.
constexpr int SNAPSHOT_ENTITIES = 256;   // entity deltas in one busy snapshot

struct Snapshot {
    playerState psFrom, psTo;
    entityState from[SNAPSHOT_ENTITIES], to[SNAPSHOT_ENTITIES];
};

// Filled on the first call and shared afterwards. The fixed seed gives the same message, and so
// the same size, on repeated runs.
const Snapshot &TypicalSnapshot() {
    static Snapshot s;
    static bool made;
    if (!made) {
        std::mt19937 rng(1234);
        s.psTo.commandTime = 5000;
        s.psTo.origin[0] = 312.25f;
        s.psTo.velocity[1] = -180.0f;
        s.psTo.viewangles[1] = 93.5f;
        s.psTo.stats[0] = 100;
        s.psTo.ammo[2] = 50;
        for (int i = 0; i < SNAPSHOT_ENTITIES; i++) {
            entityState &f = s.from[i], &t = s.to[i];
            // Numbers rise in steps of 3 up to 766, so they have to fit in GENTITYNUM_BITS and
            // stay clear of ENTITYNUM_NONE.
            f.number = i * 3 + 1;
            f.eType = int(rng() % 8);
            f.pos.trBase[0] = float(int(rng() % 4000));
            f.pos.trBase[1] = float(int(rng() % 4000));
            f.modelindex = int(rng() % 200);
            // Starting from a copy limits each delta to the fields changed below. trTime differs
            // for all entities, so none of the deltas is empty; the read loop expects exactly one
            // per entity.
            t = f;
            t.pos.trTime = 5000 + i;
            t.pos.trBase[0] += 0.5f * float(rng() % 64);
            // The cast comes before the subtraction because rng() is unsigned: 10 - 150 has to
            // give -140 and not wrap around.
            t.pos.trDelta[1] = float(int(rng() % 300) - 150);
            if (rng() % 4 == 0)
                t.event = int(rng() % 60);
            if (rng() % 3 == 0)
                t.frame = int(rng() % 200);
        }
        made = true;
    }
    return s;
}

int WriteSnapshot(msg_t *msg, const Snapshot &s) {
    MSG_WriteByte(msg, 7);
    MSG_WriteLong(msg, 5000);
    MSG_WriteDeltaPlayerstate(msg, &s.psFrom, &s.psTo);
    for (int i = 0; i < SNAPSHOT_ENTITIES; i++)
        MSG_WriteDeltaEntity(msg, &s.from[i], &s.to[i], false);
    // Ends the entity list. The benchmark reads a known count of entities and stops before this
    // marker, but its bits are part of the size.
    MSG_WriteBits(msg, ENTITYNUM_NONE, GENTITYNUM_BITS);
    return msg->cursize;
}

int SnapshotBytes() {
    static uint8_t buf[MAX_MSGLEN];
    msg_t msg;
    MSG_Init(&msg, buf, sizeof(buf));
    return WriteSnapshot(&msg, TypicalSnapshot());
}

void BM_HuffmanSnapshotWriteRead(benchmark::State &state) {
    NetTest_InitCore();
    const Snapshot &s = TypicalSnapshot();
    static uint8_t buf[MAX_MSGLEN];
    static playerState ps;
    static entityState out;
    for (auto _ : state) {
        msg_t msg;
        MSG_Init(&msg, buf, sizeof(buf));
        WriteSnapshot(&msg, s);
        msg.bit = 0;
        msg.readcount = 0;
        MSG_ReadByte(&msg);
        MSG_ReadLong(&msg);
        MSG_ReadDeltaPlayerstate(&msg, &s.psFrom, &ps);
        // The entity number is read separately and handed on, and the delta needs the same from[i]
        // it was written against.
        for (int i = 0; i < SNAPSHOT_ENTITIES; i++) {
            int number = MSG_ReadBits(&msg, GENTITYNUM_BITS);
            MSG_ReadDeltaEntity(&msg, &s.from[i], &out, number);
        }
        benchmark::DoNotOptimize(out);
    }
    // Called after the timed loop, so measuring the size costs the result nothing.
    state.SetBytesProcessed(int64_t(state.iterations()) * SnapshotBytes());
}
BENCHMARK(BM_HuffmanSnapshotWriteRead);

void BM_PlainCopySameSize(benchmark::State &state) {
    int n = SnapshotBytes();
    static uint8_t src[MAX_MSGLEN], mid[MAX_MSGLEN], dst[MAX_MSGLEN];
    for (int i = 0; i < n; i++)
        src[i] = uint8_t(i * 7);
    for (auto _ : state) {
        memcpy(mid, src, size_t(n));   // "write"
        // Tells the compiler that memory may have been observed, so it cannot drop the copies or
        // merge them into one.
        benchmark::ClobberMemory();
        memcpy(dst, mid, size_t(n));   // "read"
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_PlainCopySameSize);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double h = reporter.Median("BM_HuffmanSnapshotWriteRead"), c = reporter.Median("BM_PlainCopySameSize");
    // A benchmark filter can leave out either run; without both medians there is no ratio to
    // print, and c must not be 0.
    if (h > 0 && c > 0)
        printf("snapshot of %d bytes: Huffman write+read takes %.1fx the time of a plain copy\n", SnapshotBytes(),
               h / c);
    benchmark::Shutdown();
    return reporter.ExitCode();
}
