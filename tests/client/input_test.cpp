// Input buttons and the user-command builder, and the pacing and contents of the
// client's packets as the server's reader sees them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "client_fixture.h"
#include "fake_server.h"

namespace {

// Builds one command at engine frame time `time` and returns it.
UserCommand Build(int time) {
    com_frameTime = time;
    CL_BuildUserCommand();
    return cl.cmds[cl.cmdNumber & CMD_MASK];
}

void Exec(const std::string &text) { Cmd_ExecuteString(text.c_str()); }

TEST(Input, ButtonsKeysAndFractions) {
    ResetNet();
    Cvar_Set("cl_run", "1");
    Key_SetCatcherMask(0);
    Build(1000);
    // held for half of the 8 ms between two commands: trunc(127 x 0.5)
    Exec("+forward 30 1004");
    EXPECT_EQ(Build(1008).forwardmove, 63);
    EXPECT_EQ(Build(1016).forwardmove, 127) << "held the whole 8 ms";
    // a second key keeps it held until both are up; a third is refused
    Exec("+forward 31 1016");
    EXPECT_EQ(Command("+forward 32 1016"), "Three keys down for a button!\n");
    Exec("-forward 30 1018");
    EXPECT_EQ(Build(1024).forwardmove, 127);
    Exec("-forward 31 1024");
    EXPECT_EQ(Build(1032).forwardmove, 0);

    // walking: cl_run 1 with +speed, and cl_run 0 without it
    struct Row {
        const char *run;
        bool        speed;
        int         walking, amount;
    } rows[] = {{"1", true, 16, 64}, {"0", false, 16, 64}, {"1", false, 0, 127}, {"0", true, 0, 127}};
    int t = 1040;
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.run) + (r.speed ? " speed" : ""));
        Cvar_Set("cl_run", r.run);
        if (r.speed)
            Exec("+speed 40 " + std::to_string(t));
        Exec("+forward 41 " + std::to_string(t));
        Build(t += 8);
        UserCommand c = Build(t += 8);
        EXPECT_EQ(c.buttons & 16, r.walking);
        EXPECT_EQ(c.forwardmove, r.amount);
        Exec("-forward 41 " + std::to_string(t));
        if (r.speed)
            Exec("-speed 40 " + std::to_string(t));
        Build(t += 8);
    }
    Cvar_Set("cl_run", "1");

    // pressed and released between two commands: the bit is set once
    Exec("+attack 50 " + std::to_string(t + 1));
    Exec("-attack 50 " + std::to_string(t + 2));
    EXPECT_EQ(Build(t += 8).buttons & 1, 1);
    EXPECT_EQ(Build(t += 8).buttons & 1, 0);
}

TEST(Input, PitchMovesAtMost90DegreesPerCommand) {
    ResetNet();
    Key_SetCatcherMask(0);
    cl.cgameSensitivity = 1.0f;
    Build(2000);
    float before = cl.viewangles[0];
    CL_HandleMouseMove(0, 1000000);
    Build(2008);
    EXPECT_NEAR(cl.viewangles[0] - before, 90.0f, 0.001f);
    CL_HandleMouseMove(0, -1000000);
    Build(2016);
    EXPECT_NEAR(cl.viewangles[0] - before, 0.0f, 0.001f);
    EXPECT_EQ(cl.cmds[cl.cmdNumber & CMD_MASK].angles[0], (int)(cl.viewangles[0] * 182.04445f) & 65535);
    cl.cgameSensitivity = 0.0f;
}

TEST(Input, PacingWhileConnected) {
    ResetNet();
    FakeServer server;
    server.Handshake();
    ASSERT_EQ(cls.state, CA_CONNECTED);
    Frames(1);
    TakeSent();
    for (int i = 0; i < 25; i++)
        Frames(1, 100);
    std::vector<DecodedClientMessage> got = server.ClientMessages(TakeSent(), 0);
    EXPECT_EQ(got.size(), 2u) << "one packet a second";
    for (const DecodedClientMessage &m : got)
        EXPECT_EQ(m.moveOpcode, 0) << "no user commands before the level loads";
}

TEST(Input, CommandsPerPacket) {
    ResetNet();
    FakeServer server;
    server.Handshake();
    server.SendGamestate("cltest");
    server.SendSnapshot(1000, 0, 0);
    Frames(1);
    ASSERT_EQ(cls.state, CA_ACTIVE);
    int key = clc.checksumFeed ^ clc.serverMessageSequence ^ MSG_HashKey(clc.serverCommands[0], 32);
    struct Row {
        const char *dup;
        int         before, built;   // commands built with a packet each, then before the packet read
        size_t      carried;
        bool        cut, waiting;
    } rows[] = {{"1", 1, 1, 2, false, false}, {"5", 0, 40, 32, true, false}, {"0", 0, 1, 1, false, true}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.dup);
        Cvar_Set("cl_packetdup", r.dup);
        clc.demoWaiting = r.waiting;
        for (int i = 0; i < 6; i++)
            CL_WriteClientPacket();   // every recent packet at the same command
        for (int i = 0; i < r.before; i++) {
            CL_BuildUserCommand();
            CL_WriteClientPacket();
        }
        for (int i = 0; i < r.built; i++)
            CL_BuildUserCommand();
        server.ClientMessages(TakeSent(), key);   // the channel reads them in order
        PrintCapture capture;
        CL_WriteClientPacket();
        std::string printed = capture.text();
        std::vector<DecodedClientMessage> got = server.ClientMessages(TakeSent(), key);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].userCommands.size(), r.carried);
        EXPECT_EQ(got[0].moveOpcode, r.waiting ? clc_moveNoDelta : clc_move);
        EXPECT_EQ(printed.find("MAX_PACKET_USERCMDS\n") != std::string::npos, r.cut);
        if (!got[0].userCommands.empty())
            EXPECT_EQ(memcmp(&got[0].userCommands.back(), &cl.cmds[cl.cmdNumber & CMD_MASK], sizeof(UserCommand)), 0);
    }
    clc.demoWaiting = 0;
    Cvar_Set("cl_packetdup", "1");
}

}  // namespace
