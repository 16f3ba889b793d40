// Levels with the test module in every form: the start-up lines and level times,
// fixed 8 ms game frames, and the three ways a level ends (killserver, another map, a
// drop error from the module), each leaving the server and the zone as before.
#include <gtest/gtest.h>

#include "core/sys.h"
#include "server_fixture.h"
#include "core/sys_shared.h"
#ifdef SERVER_HOST_LAYER
#include "platform/posix/sys_host.h"
#endif
#define EXPECT_CONSOLE_STATUS(text) \
    EXPECT_NE(std::string(Sys_ConsoleStatus()).find(text), std::string::npos) << Sys_ConsoleStatus()

namespace {

class Levels : public ::testing::TestWithParam<VmMode> {
  protected:
    static void SetUpTestSuite() { ServerTestStart(); }
    void TearDown() override { StopLevel(); }
};

TEST_P(Levels, MapPrintsItsStartupLinesInOrderAndSettlesAt408) {
    std::string out = StartLevel(GetParam());
    const char *const lines[] = {
        "------ Server Initialization ------",
        "Server: srvtest",
        "yagame: init time 8 restart 0",
        "yagame: entity text 3 entities, first worldspawn, spawn -256 0 24",
        "yagame: brush model *1 modelindex 1 mins -9 -65 -1 maxs 9 65 129 linked 1 contents -1",
        "yagame: frame 108",
        "yagame: frame 208",
        "yagame: frame 308",
        "yagame: frame 408",
        "-----------------------------------",
    };
    int at = 0;
    for (const char *line : lines) {
        int found = LineIndex(out, line, at);
        ASSERT_GE(found, at) << "missing or out of order: " << line << "\n" << out;
        at = found + 1;
    }
    EXPECT_EQ(sv.state, SERVER_RUNNING);
    EXPECT_EQ(sv.time, 408);
    EXPECT_EQ(svs.time, 100);
    EXPECT_STREQ(Cvar_StringValue("mapname"), "srvtest");
    EXPECT_STRNE(Cvar_StringValue("sv_mapChecksum"), "");
    EXPECT_EQ(Cvar_IntegerValue("sv_serverid"), com_frameTime);
    EXPECT_CONSOLE_STATUS("Running map srvtest");
    EXPECT_STREQ(sv.configstrings[2], "yagame test module");
    EXPECT_NE(std::string(sv.configstrings[CS_SERVERINFO]).find("\\mapname\\srvtest"), std::string::npos);
    // The brush model linked by the module has a baseline.
    EXPECT_EQ(sv.baselineUsed[64], 1);
    EXPECT_EQ(sv.serverEntities[64].baseline.modelindex, 1);
}

TEST_P(Levels, GameFramesRunEvery8MillisecondsOfLevelTime) {
    StartLevel(GetParam());
    // 20 ms: two frames, 4 carried; 4 more: the third.
    std::string out = Frames(20);
    EXPECT_GE(LineIndex(out, "yagame: frame 416"), 0) << out;
    EXPECT_GE(LineIndex(out, "yagame: frame 424"), 0) << out;
    EXPECT_EQ(LineIndex(out, "yagame: frame 432"), -1) << out;
    EXPECT_EQ(sv.timeResidual, 4);
    EXPECT_EQ(SV_MsecUntilNextFrame(), 4);
    out = Frames(4);
    EXPECT_GE(LineIndex(out, "yagame: frame 432"), 0) << out;
    EXPECT_EQ(SV_MsecUntilNextFrame(), 8);
    // A long engine frame runs as many 8 ms frames as fit.
    out = Frames(100);
    EXPECT_GE(LineIndex(out, "yagame: frame 528"), 0) << out;
    EXPECT_EQ(sv.time, 528);
    EXPECT_EQ(sv.timeResidual, 4);
}

TEST_P(Levels, KillserverSecondMapAndModuleDropEachResetEverything) {
    // One cycle first: cvars (the module's own, and the error path's last message) take
    // their zone blocks once.
    StartLevel(GetParam());
    Command("yg_error");
    const std::string before = ZoneUsed();
    ASSERT_EQ(before.find("?"), std::string::npos) << before;

    std::string out = StartLevel(GetParam());
    out = Command("killserver");
    EXPECT_GE(LineIndex(out, "----- Server Shutdown (killserver) -----"), 0) << out;
    EXPECT_GE(LineIndex(out, "yagame: shutdown restart 0"), 0) << out;
    EXPECT_EQ(Cvar_IntegerValue("sv_running"), 0);
    EXPECT_STREQ(Cvar_StringValue("sv_serverid"), "0");
    EXPECT_STREQ(Cvar_StringValue("sv_mapChecksum"), "");
    EXPECT_CONSOLE_STATUS("Server is not running");
    EXPECT_EQ(sv.state, SERVER_STOPPED);
    EXPECT_EQ(svs.clients, nullptr);
    EXPECT_EQ(gvm, nullptr);
    for (char *cs : sv.configstrings)
        EXPECT_EQ(cs, nullptr);
    EXPECT_EQ(ZoneUsed(), before) << "after killserver";

    // A second map over a running one: the first level's module shuts down in front.
    StartLevel(GetParam());
    Frames(8, 3);
    out = StartLevel(GetParam());
    int shutdown = LineIndex(out, "yagame: shutdown restart 0");
    int init = LineIndex(out, "yagame: init time 8 restart 0");
    EXPECT_GE(shutdown, 0) << out;
    EXPECT_GT(init, shutdown) << out;
    EXPECT_EQ(sv.time, 408);
    StopLevel();
    EXPECT_EQ(ZoneUsed(), before) << "after a second map";

    // A drop error raised by the module ends the level through the error path.
    StartLevel(GetParam());
    bool dropped = false;
    out = Command("yg_error", &dropped);
    EXPECT_TRUE(dropped);
    EXPECT_NE(out.find("ERROR: yagame: error on request"), std::string::npos) << out;
    EXPECT_NE(out.find("----- Server Shutdown (Server crashed: yagame: error on request) -----"), std::string::npos)
        << out;
    EXPECT_EQ(Cvar_IntegerValue("sv_running"), 0);
    EXPECT_EQ(gvm, nullptr);
    EXPECT_EQ(ZoneUsed(), before) << "after a module drop";

    // And the next map works.
    out = StartLevel(GetParam());
    EXPECT_EQ(sv.state, SERVER_RUNNING) << out;
    EXPECT_EQ(sv.time, 408);
}

TEST_P(Levels, TheModuleClaimsOnlyItsOwnConsoleCommands) {
    StartLevel(GetParam());
    std::string out = Command("yg_value svf_self_portal2_znr");
    EXPECT_GE(LineIndex(out, "yagame: value 1 131072"), 0) << out;
    out = Command("yg_value SVF_SELF_PORTAL2");
    EXPECT_GE(LineIndex(out, "yagame: value 0 none"), 0) << out;
    out = Command("not_a_command_anyone_has");
    EXPECT_NE(out.find("Unknown command \"not_a_command_anyone_has"), std::string::npos) << out;
    // While loading, the module is not asked.
    sv.state = SERVER_LOADING;
    Cmd_Tokenize("yg_value x");
    EXPECT_EQ(SV_GameConsoleCommand(), 0);
    sv.state = SERVER_RUNNING;
}

// The module's answer to the connect call: a denial text in its memory, which for a
// 64-bit native library is a host address wider than 32 bits.
TEST_P(Levels, AConnectionIsRefusedByAUserinfoKeyAndTheDenialTextArrives) {
    StartLevel(GetParam());
    std::string out = Command("yg_addbot");
    ASSERT_GE(LineIndex(out, "yagame: bot 0"), 0) << out;
    Command("yg_refuse 0");
    // A map change reconnects the bot through the module, which now refuses it.
    out = StartLevel(GetParam());
    EXPECT_GE(LineIndex(out, "yagame: refuse 0"), 0) << out;
    EXPECT_NE(out.find("bot0^7 yagame refuses this client"), std::string::npos) << out;
    EXPECT_EQ(svs.clients[0].state, CS_FREE);
    if (GetParam() == VM_MODE_NATIVE) {
        EXPECT_TRUE(VM_IsNative(gvm));
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, Levels,
                         ::testing::Values(VM_MODE_NATIVE, VM_MODE_INTERPRETED, VM_MODE_COMPILED),
                         [](const ::testing::TestParamInfo<VmMode> &info) { return ModeName(info.param); });

TEST(LevelModuleForms, EachFormLoadsAsAsked) {
    ServerTestStart();
    StartLevel(VM_MODE_NATIVE);
    EXPECT_TRUE(VM_IsNative(gvm));
    StartLevel(VM_MODE_INTERPRETED);
    EXPECT_FALSE(VM_IsNative(gvm));
    StopLevel();
}

TEST(LevelConfigstrings, IndexAndBufferChecks) {
    ServerTestStart();
    StartLevel(VM_MODE_NATIVE);
    bool dropped = false;
    std::string out = Command("yg_badcs 1024", &dropped);
    EXPECT_TRUE(dropped);
    EXPECT_NE(out.find("SV_SetConfigstring: bad index 1024"), std::string::npos) << out;
    StartLevel(VM_MODE_NATIVE);
    out = Command("yg_badcs -1", &dropped);
    EXPECT_TRUE(dropped);
    EXPECT_NE(out.find("SV_SetConfigstring: bad index -1"), std::string::npos) << out;
    StartLevel(VM_MODE_NATIVE);
    out = Command("yg_badcs 1023", &dropped);
    EXPECT_FALSE(dropped) << out;
    EXPECT_STREQ(sv.configstrings[1023], "bad");
    StopLevel();
}

TEST(LevelTimes, LevelTimeCarriesAcrossMapsOnlyWithoutReset) {
    ServerTestStart();
    Cvar_Set("sv_levelTimeReset", "0");
    StartLevel(VM_MODE_NATIVE);
    Frames(8, 10);
    EXPECT_EQ(sv.time, 488);
    // A slot in use keeps the clock running across the map change.
    Command("yg_addbot");
    StartLevel(VM_MODE_NATIVE);
    EXPECT_EQ(sv.time, 488 + 400);
    // With no slot in use it starts from 8 again.
    Command("yg_kick 0");
    StartLevel(VM_MODE_NATIVE);
    EXPECT_EQ(sv.time, 408);
    Cvar_Set("sv_levelTimeReset", "1");
    StopLevel();
}

TEST(LevelFrames, TimescaleBelowOneFrameIsRaised) {
    ServerTestStart();
    StartLevel(VM_MODE_NATIVE);
    Cvar_Set("developer", "1");
    Cvar_Set("timescale", "0.05");
    std::string out = Frames(8);
    EXPECT_FLOAT_EQ(Cvar_FloatValue("timescale"), 0.125f);
    EXPECT_NE(out.find("timescale adjusted to 0.125000"), std::string::npos) << out;
    out = Frames(8);
    EXPECT_EQ(out.find("timescale adjusted"), std::string::npos) << out;
    Cvar_Set("timescale", "1");
    Cvar_Set("developer", "0");
    StopLevel();
}

}  // namespace
