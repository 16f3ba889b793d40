// Bots the game module adds in a running server, driven by the linked bot library
// on a generated map with its navigation file: they connect as bot clients, walk to
// the map's item, show in a real client's snapshots and player strings and in each
// other's snapshots, follow a map change, and "kick allbots" frees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/sys.h"
#include "probe_link.h"
#include "server/sv_botlib.h"
#include "server_fixture.h"
#include "vm_test_support.h"

namespace {

const char *const kBotFiles[] = {"weapons.c", "items.c", "syn.c", "rnd.c", "match.c", "rchat.c",
                                 "inc/shared.h", "inc/chat.h", "inc/chars.h"};
constexpr int kPlayerStrings = 544;

class RunningBots : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ServerTestStart();
        for (const char *file : {"arena.bsp", "arena.aas"})
            ASSERT_TRUE(CopyFile(std::string(VORN_NAV_WORLDS) + "/maps/" + file, GameDir() + "/maps/" + file));
        Sys_MakeDirectory((GameDir() + "/botfiles").c_str());
        Sys_MakeDirectory((GameDir() + "/botfiles/inc").c_str());
        for (const char *file : kBotFiles)
            ASSERT_TRUE(CopyFile(std::string(VORN_BOTLIB_FIXTURES) + "/" + file, GameDir() + "/botfiles/" + file));
    }
    // The other tests expect a home without the files a game ships.
    static void TearDownTestSuite() {
        for (const char *file : kBotFiles)
            remove((GameDir() + "/botfiles/" + file).c_str());
    }
    std::string logFrames;
    void SetUp() override {
        sv_maxclients->integer = 4;   // the competition rules pin the text, the slot code reads the number
        logFrames = Cvar_StringValue("yg_logFrames");
        Cvar_Set("yg_logFrames", "0");
        Cvar_Set("bot_enable", "1");
        Cvar_Set("yg_botlib", "1");
        sv_botLibBinder = BotBuildExportTable;   // other tests bind stand-ins
        SV_BotInitBotLib();
    }
    void TearDown() override {
        StopLevel();
        Cvar_Set("yg_botlib", "0");
        Cvar_Set("bot_enable", "0");
        Cvar_Set("yg_logFrames", logFrames.c_str());
        sv_maxclients->integer = 1;
    }
    static int Count(const std::string &text, const std::string &part) {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            n++;
        return n;
    }
    // "yagame: bot N failed F (T) at X Y sees E ...": the position and the entity numbers.
    static std::vector<int> Sees(const std::string &out, int *x) {
        std::vector<int> seen;
        size_t at = out.find(" at ");
        if (at == std::string::npos)
            return seen;
        std::istringstream in(out.substr(at + 4));
        int y;
        std::string word;
        in >> *x >> y >> word;
        for (int e; in >> e;)
            seen.push_back(e);
        return seen;
    }
    static const entityState *Entity(const ProbeSnapshot &snap, int number) {
        for (const entityState &e : snap.entities)
            if (e.number == number)
                return &e;
        return nullptr;
    }
};

TEST_F(RunningBots, WalkToTheItemInAClientsSnapshots) {
    Link link(71, "arena");   // the native module
    std::string out = Command("yg_addbot") + Command("yg_addbot");
    ASSERT_EQ(Count(out, "thinks, goal area 2\n"), 2) << out;
    for (int n : {0, 1}) {
        EXPECT_EQ(svs.clients[n].state, CS_ACTIVE);
        EXPECT_EQ(svs.clients[n].netchan.remoteAddress.type, NA_BOT);
    }
    link.ConnectActive();
    ASSERT_EQ(link.probe.state, PROBE_ACTIVE) << link.probe.Transcript();
    EXPECT_EQ(link.probe.clientNum, 2);
    EXPECT_EQ(link.probe.configstrings[kPlayerStrings], "n\\bot0\\t\\0");
    EXPECT_EQ(link.probe.configstrings[kPlayerStrings + 1], "n\\bot1\\t\\0");
    const entityState *bot = Entity(link.probe.snap, 0);
    ASSERT_NE(bot, nullptr);
    ASSERT_NE(Entity(link.probe.snap, 1), nullptr);
    EXPECT_LT(bot->origin[0], 300);

    // Across the doorway to the rocket launcher at 900 256 (2.4 s of frames).
    out = link.Run(300);
    EXPECT_EQ(Count(out, "reached its goal"), 2) << out;
    bot = Entity(link.probe.snap, 0);
    ASSERT_NE(bot, nullptr);
    EXPECT_NEAR(bot->origin[0], 900, 24);
    EXPECT_NEAR(bot->origin[1], 256, 24);

    // A bot's own snapshot holds the other bot and the client.
    int x = 0;
    std::vector<int> seen = Sees(Command("yg_botsnap 0"), &x);
    EXPECT_NEAR(x, 900, 24);
    EXPECT_NE(std::find(seen.begin(), seen.end(), 1), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), 2), seen.end());
    EXPECT_EQ(std::find(seen.begin(), seen.end(), 0), seen.end());

    out = Command("kick allbots");
    EXPECT_EQ(Count(out, "yagame: disconnect "), 2) << out;
    for (int n : {0, 1})
        EXPECT_EQ(svs.clients[n].state, CS_FREE);
    EXPECT_EQ(svs.clients[2].state, CS_ACTIVE);
    link.Run(20);
    EXPECT_EQ(Entity(link.probe.snap, 0), nullptr);
    EXPECT_EQ(Entity(link.probe.snap, 1), nullptr);
    EXPECT_EQ(link.probe.configstrings[kPlayerStrings], "");
    EXPECT_EQ(link.probe.state, PROBE_ACTIVE);
    // The freed slots and move states take new bots.
    out = Command("yg_addbot");
    EXPECT_EQ(Count(out, "yagame: bot 0 thinks"), 1) << out;
}

// The bytecode module reaches the same calls through its checked memory; a map
// change reconnects its bots, which think again on the new level.
TEST_F(RunningBots, BytecodeModuleBotsFollowAMapChange) {
    Cvar_Set("vm_game", "1");
    std::string out = Command("map arena");
    ASSERT_GE(LineIndex(out, "yagame: botlib map arena 0"), 0) << out;
    out = Command("yg_addbot");
    EXPECT_GE(LineIndex(out, "yagame: bot 0 thinks, goal area 2"), 0) << out;
    out = Frames(8, 300);
    EXPECT_EQ(Count(out, "yagame: bot 0 reached its goal"), 1) << out;
    out = Command("map arena");
    EXPECT_GE(LineIndex(out, "yagame: connect 0 first 0 bot 1"), 0) << out;
    EXPECT_GE(LineIndex(out, "yagame: bot 0 thinks, goal area 2"), 0) << out;
    out = Frames(8, 300);
    EXPECT_EQ(Count(out, "yagame: bot 0 reached its goal"), 1) << out;
    EXPECT_NE(Command("yg_botsnap 0").find("failed 0 "), std::string::npos);
    out = Command("kick allbots");
    EXPECT_EQ(svs.clients[0].state, CS_FREE);
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
}

// A map without a navigation file: set-up succeeds, the map load fails, and bots
// connect but nothing thinks for them.
TEST_F(RunningBots, WithoutANavigationFileBotsStandStill) {
    std::string out = StartLevel(VM_MODE_NATIVE);
    EXPECT_GE(LineIndex(out, "yagame: botlib setup 0"), 0) << out;
    EXPECT_EQ(LineIndex(out, "yagame: botlib map srvtest 0"), -1) << out;
    out = Command("yg_addbot");
    EXPECT_GE(LineIndex(out, "yagame: bot 0"), 0) << out;
    EXPECT_EQ(Count(out, "thinks"), 0) << out;
    Frames(8, 5);
    EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);
}

}  // namespace
