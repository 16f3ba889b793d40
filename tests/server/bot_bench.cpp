// One server frame on the bot arena with the bot library loaded: with 64 bots that
// the test module drives through the library (entity updates, the library's frame,
// each bot's goal movement and user command), against the same frame without bots.
// The ratio is printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "../bench_median.h"
#include "core/sys.h"
#include "server_fixture.h"
#include "vm_test_support.h"

namespace {

constexpr int BOTS = 64;

// Empty when the level runs, else why it does not.
std::string StartBenchLevel() {
    static bool started;
    static std::string missing;
    if (started)
        return missing;
    started = true;
    ServerTestStart();
    for (const char *file : {"arena.bsp", "arena.aas"}) {
        std::string from = std::string(VORN_NAV_WORLDS) + "/maps/" + file;
        if (!CopyFile(from, GameDir() + "/maps/" + file))
            return missing = from + " is missing (build nav_worlds)";
    }
    Sys_MakeDirectory((GameDir() + "/botfiles").c_str());
    Sys_MakeDirectory((GameDir() + "/botfiles/inc").c_str());
    for (const char *file : {"weapons.c", "items.c", "syn.c", "rnd.c", "match.c", "rchat.c", "inc/shared.h",
                             "inc/chat.h", "inc/chars.h"}) {
        std::string from = std::string(VORN_BOTLIB_FIXTURES) + "/" + file;
        if (!CopyFile(from, GameDir() + "/botfiles/" + file))
            return missing = from + " is missing";
    }
    sv_maxclients->integer = BOTS;   // outside competition mode a server takes more clients
    Cvar_Set("yg_logFrames", "0");
    Cvar_Set("bot_enable", "1");
    Cvar_Set("yg_botlib", "1");
    Cvar_Set("vm_game", "0");
    Command("map arena");
    if (!Cvar_IntegerValue("sv_running"))
        missing = "the level on arena did not start";
    return missing;
}

int BotCount() {
    int n = 0;
    for (int i = 0; i < svs.numClients; i++)
        n += svs.clients[i].state != CS_FREE;
    return n;
}

// The bots walk to the item and stand there thinking; the frames measured are the
// steady state after a short walk, with or without bots.
void SetBots(int count) {
    if (BotCount() == count)
        return;
    Command("kick allbots");
    for (int i = 0; i < count; i++)
        Command("yg_addbot");
    for (int i = 0; i < 50; i++)
        SV_RunFrame(8);
}

void BM_FrameWithoutBots(benchmark::State &state) {
    StartBenchLevel();
    SetBots(0);
    for (auto _ : state)
        SV_RunFrame(8);
}

void BM_FrameWith64Bots(benchmark::State &state) {
    StartBenchLevel();
    SetBots(BOTS);
    if (BotCount() != BOTS) {
        state.SkipWithError("the bots did not all join");
        return;
    }
    for (auto _ : state)
        SV_RunFrame(8);
    state.counters["bots"] = BotCount();
}

BENCHMARK(BM_FrameWithoutBots);
BENCHMARK(BM_FrameWith64Bots);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    std::string missing = StartBenchLevel();
    if (!missing.empty()) {
        fprintf(stderr, "server_bot_bench: %s\n", missing.c_str());
        return 1;
    }
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double without = reporter.Median("BM_FrameWithoutBots"), with = reporter.Median("BM_FrameWith64Bots");
    if (without > 0 && with > 0)
        printf("frame with %d bots / without bots: %.1fx the time of a frame (%.2f us per bot)\n", BOTS,
               with / without, (with - without) / BOTS * 1e6);
    benchmark::Shutdown();
    return reporter.ExitCode();
}
