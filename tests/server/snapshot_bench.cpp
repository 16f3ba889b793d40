// Snapshots for connected probes with 256 entities changing every frame: building
// and sending one snapshot to each of 8 clients against the same for 1 (the shared
// entity-state store should make the eighth client cheaper than the first), and a
// whole server frame with 8 probes against one with none. Ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "../bench_median.h"
#include "core/sys.h"
#include "probe.h"
#include "server_fixture.h"

namespace {

constexpr int MOVERS = 256;
constexpr int MAX_PROBES = 8;

struct Datagram {
    NetAddress to;
    std::vector<uint8_t> bytes;
};
std::vector<Datagram> queue;
Probe probes[MAX_PROBES];
NetAddress probeAddress[MAX_PROBES];
int probeCount;
const NetAddress serverAddress = [] {
    NetAddress a = {};
    a.type = NA_IP;
    a.ip[0] = 192, a.ip[1] = 168, a.ip[2] = 9, a.ip[3] = 1;   // the LAN: no rate limit
    a.port = (uint16_t)BigShort(27960);
    return a;
}();

void Record(const NetAddress *to, const void *data, int length) {
    queue.push_back({*to, std::vector<uint8_t>((const uint8_t *)data, (const uint8_t *)data + length)});
}

void Pump() {
    for (int round = 0; round < 64 && !queue.empty(); round++) {
        std::vector<Datagram> batch;
        batch.swap(queue);
        for (Datagram &d : batch) {
            int to = -1;
            for (int i = 0; i < probeCount; i++)
                if (NET_CompareAdr(&d.to, &probeAddress[i]))
                    to = i;
            static uint8_t buffer[MAX_MSGLEN];
            msg_t msg;
            MSG_Init(&msg, buffer, sizeof(buffer));
            memcpy(buffer, d.bytes.data(), d.bytes.size());
            msg.cursize = (int)d.bytes.size();
            if (to >= 0) {
                probes[to].Packet(&serverAddress, &msg);
                continue;
            }
            // In-band from a probe: the port value after the sequence tells them apart.
            int yport = d.bytes.size() > 5 ? (d.bytes[4] | d.bytes[5] << 8) : -1;
            for (int i = 0; i < probeCount; i++)
                if (probes[i].yport == yport)
                    Sys_HostDeliverPacket(&probeAddress[i], d.bytes.data(), (int)d.bytes.size());
        }
    }
}

// The rest of a frame's messages: fragments leave as the (unlimited) rate allows.
void SendPending() {
    for (int i = 0; i < 64 && SV_SendQueuedMessages() == 0; i++)
        ;
}

void Frame(bool moves) {
    SV_RunFrame(8);
    SendPending();
    Pump();
    if (moves) {
        for (int i = 0; i < probeCount; i++)
            probes[i].SendMove(1);
        Pump();
    }
}

void StartLevelWith(int clients) {
    static int running = -1;
    if (running == clients)
        return;
    running = clients;
    ServerTestStart();
    Cvar_Set("yg_logFrames", "0");
    Sys_HostRecordPackets(Record);
    // The competition rules hold sv_maxclients at 1; the benchmark asks for the slots the
    // rules allow elsewhere by setting the value the server reads.
    sv_maxclients = Cvar_Get("sv_maxclients", "1", CVAR_ROM);
    sv_maxclients->integer = clients > 1 ? clients : 1;
    StopLevel();
    StartLevel(VM_MODE_NATIVE);
    Command(Com_TempFormat("yg_movers %d", MOVERS));
    probeCount = clients;
    for (int i = 0; i < probeCount; i++) {
        probes[i] = Probe();
        probeAddress[i] = serverAddress;
        probeAddress[i].ip[3] = (uint8_t)(10 + i);
        probes[i].server = serverAddress;
        probes[i].yport = 5000 + i;
    }
    // Connect one at a time: replies go to the address that asked.
    for (int i = 0; i < probeCount; i++) {
        probes[i].Connect();
        for (int step = 0; step < 5; step++) {
            std::vector<Datagram> batch;
            batch.swap(queue);
            for (Datagram &d : batch) {
                static uint8_t buffer[MAX_MSGLEN];
                msg_t msg;
                MSG_Init(&msg, buffer, sizeof(buffer));
                memcpy(buffer, d.bytes.data(), d.bytes.size());
                msg.cursize = (int)d.bytes.size();
                if (NET_CompareAdr(&d.to, &probeAddress[i]))
                    probes[i].Packet(&serverAddress, &msg);
                else
                    Sys_HostDeliverPacket(&probeAddress[i], d.bytes.data(), (int)d.bytes.size());
            }
        }
    }
    for (int f = 0; f < 40; f++)
        Frame(true);
    int active = 0;
    for (int i = 0; i < probeCount; i++)
        active += probes[i].state == PROBE_ACTIVE;
    if (active != probeCount)
        fprintf(stderr, "only %d of %d probes active\n%s", active, probeCount,
                probes[probeCount - 1].Transcript().c_str());
}

// Building and sending one snapshot to every client (a new shared frame each time).
void BM_Snapshots(benchmark::State &state) {
    StartLevelWith((int)state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Frame(true);
        for (int i = 0; i < svs.numClients; i++)
            svs.clients[i].lastSnapshotTime = svs.time - 9999;
        state.ResumeTiming();
        SV_StartSnapshotFrame();
        SV_SendSnapshots();
        SendPending();
        state.PauseTiming();
        Pump();
        state.ResumeTiming();
    }
}

// A whole server frame: the game frame moving 256 entities, pings, time-outs, snapshots.
void BM_ServerFrame(benchmark::State &state) {
    StartLevelWith((int)state.range(0));
    for (auto _ : state) {
        SV_RunFrame(8);
        SendPending();
        state.PauseTiming();
        Pump();
        Frame(true);
        state.ResumeTiming();
    }
}

BENCHMARK(BM_Snapshots)->Arg(1)->Arg(MAX_PROBES);
BENCHMARK(BM_ServerFrame)->Arg(0)->Arg(MAX_PROBES);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double one = reporter.Median("BM_Snapshots/1"), eight = reporter.Median("BM_Snapshots/8");
    if (one > 0 && eight > 0)
        printf("snapshots to 8 clients / to 1: %.2fx the time (8.00x if each client cost as much as the first)\n", eight / one);
    double none = reporter.Median("BM_ServerFrame/0"), full = reporter.Median("BM_ServerFrame/8");
    if (none > 0 && full > 0)
        printf("server frame with 8 probes / with none: %.2fx the time\n", full / none);
    benchmark::Shutdown();
    return reporter.ExitCode();
}
