// Operator commands: restarting the map in place and delayed, kicking by name, slot
// and group, the client lookups, "dumpuser", "status", "say", "tell" and the
// locations table in pieces.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server_fixture.h"

namespace {

// The search resumes one character after each hit, so overlapping matches count as well: "aa" is
// found twice in "aaa".
int Count(const std::string &text, const std::string &part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// The reliable commands queued for the client since the last look.
std::vector<std::string> Reliable(ServerClient *cl) {
    // Sequence numbers run on and the mask wraps them into the ring, which works for a
    // power-of-two size. With acknowledge 3 and sequence 5 the result holds commands 4 and 5,
    // oldest first.
    std::vector<std::string> out;
    for (int i = cl->reliableAcknowledge + 1; i <= cl->reliableSequence; i++)
        out.push_back(cl->reliableCommands[i & (MAX_RELIABLE_COMMANDS - 1)]);
    // Moving the acknowledge forward, as a client's answer would, makes the next call return just
    // what was queued after this one. A call that ignores the result therefore serves to empty the
    // queue.
    cl->reliableAcknowledge = cl->reliableSequence;
    return out;
}

// The match is on the whole command, so a closing newline or quote must be part of the text to
// look for.
bool Has(const std::vector<std::string> &list, const std::string &text) {
    for (const std::string &s : list)
        if (s == text)
            return true;
    return false;
}

// The dedicated server's commands, for a test's length.
struct DedicatedCommands {
    // This initializer runs before the constructor body, so it sees whether "say" existed
    // beforehand. The destructor relies on it to leave commands alone that something else had
    // registered.
    bool added = !Cmd_Find("say");
    DedicatedCommands() {
        if (added)
            SV_AddDedicatedCommands();
    }
    ~DedicatedCommands() {
        if (added)
            SV_RemoveDedicatedCommands();
    }
};

// Each test gets its own running level with eight slots, filled by hand through Client instead of
// a handshake. The slot count has to be set before StartLevel, and TearDown stops the level before
// putting the count back to 1.
class Operator : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ServerTestStart(); }
    // The competition rules pin the cvar's text at 1; the slot code reads the number.
    static void SetSlots(int n) { sv_maxclients->integer = n; }
    void SetUp() override {
        SetSlots(8);
        Cvar_Set("yg_logFrames", "0");
        StartLevel(VM_MODE_NATIVE);
        com_frameTime += 1000;   // commands run in a later frame than the map start
    }
    void TearDown() override {
        StopLevel();
        SetSlots(1);
        Cvar_Set("g_doWarmup", "0");
    }
    // Writes the slot directly, over whatever was there, with no connect or disconnect passing
    // through the server. Tests use it both to fill an empty slot and to revive one that a kick
    // has turned into a zombie.
    static ServerClient *Client(int slot, const char *userinfo, ClientState state, NetAddressType type = NA_IP) {
        ServerClient *cl = &svs.clients[slot];
        // Zeroing the slot also sets both reliable counters to 0, so Reliable starts with an empty
        // list, and leaves gameEntity null for clients that are not active.
        memset(cl, 0, sizeof(*cl));
        cl->state = state;
        cl->netchan.remoteAddress.type = type;
        if (type == NA_IP) {
            // The last byte follows the slot, so addresses differ: slot 2 becomes 198.51.100.12.
            // Loopback clients keep the zeroed address.
            uint8_t ip[4] = {198, 51, 100, (uint8_t)(10 + slot)};
            memcpy(cl->netchan.remoteAddress.ip, ip, 4);
        }
        cl->rate = 25000;
        cl->countryName = "Unknown Location";
        Y_strncpyz(cl->userinfo, userinfo, sizeof(cl->userinfo));
        Y_strncpyz(cl->name, Info_ValueForKey(userinfo, "name"), sizeof(cl->name));
        if (state == CS_ACTIVE)
            cl->gameEntity = SV_GameEntityNum(slot);
        return cl;
    }
};

// Four clients in different states go through one restart. The first three must come back active
// whatever their state was, while the "refuse" key makes the module turn the fourth away.
TEST_F(Operator, MapRestartInPlaceBringsEveryClientBackActive) {
    Client(0, "\\name\\active", CS_ACTIVE);
    // A nonzero value is planted here so that the later check for 0 shows that the restart resets
    // it.
    Client(1, "\\name\\primed", CS_PRIMED)->oldServerTime = 77;
    Client(2, "\\name\\connected", CS_CONNECTED);
    Client(3, "\\name\\refused\\refuse\\1", CS_ACTIVE);
    // These are taken before the command because the restart moves both clocks and flips the flag.
    // The module's init line must carry the old level time, not the advanced one.
    int levelTime = sv.time, serverTime = svs.time, flags = svs.snapFlagServerCount;
    std::string out = Command("map_restart 0");
    EXPECT_EQ(Count(out, "yagame: init time"), 1) << out;
    EXPECT_NE(out.find("yagame: init time " + std::to_string(levelTime) + " restart 1"), std::string::npos) << out;
    EXPECT_NE(out.find("SV_MapRestart_f(0): dropped client 3 - denied!\n"), std::string::npos) << out;
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(svs.clients[i].state, CS_ACTIVE) << i;
        EXPECT_NE(out.find("yagame: connect " + std::to_string(i) + " first 0 bot 0"), std::string::npos) << out;
        EXPECT_NE(out.find("yagame: begin " + std::to_string(i)), std::string::npos) << out;
    }
    // A refused client is dropped and not brought back, so its slot ends as a zombie while the
    // restart carries on for the others.
    EXPECT_EQ(svs.clients[3].state, CS_ZOMBIE);
    EXPECT_EQ(svs.clients[1].oldServerTime, 0);
    EXPECT_TRUE(Has(Reliable(&svs.clients[0]), "map_restart\n"));
    EXPECT_TRUE(Has(Reliable(&svs.clients[1]), "map_restart\n"));
    // The two clocks move by different amounts: the level gains 400 ms and the server 100 ms.
    EXPECT_EQ(sv.time, levelTime + 400);
    EXPECT_EQ(svs.time, serverTime + 100);
    // The flag is toggled, not set, so a second restart would return it to its old value.
    // Comparing with the saved flags by exclusive or also shows that the other bits stay as they
    // were.
    EXPECT_EQ(svs.snapFlagServerCount, flags ^ 4);
    EXPECT_EQ(sv.serverId, com_frameTime);
    EXPECT_EQ(Cvar_IntegerValue("sv_serverid"), com_frameTime);
    EXPECT_EQ(sv.state, SERVER_RUNNING);

    // A second one in the same frame does nothing.
    out = Command("map_restart 0");
    EXPECT_EQ(Count(out, "yagame: init time"), 0) << out;
    EXPECT_EQ(sv.time, levelTime + 400);
}

TEST_F(Operator, MapRestartWithADelayWaitsOnTheWarmupConfigstring) {
    Cvar_Set("g_doWarmup", "0");
    int levelTime = sv.time;
    std::string out = Command("map_restart 10");
    EXPECT_EQ(Count(out, "yagame: init time"), 0) << out;
    // The argument is in seconds and the level clock in milliseconds, so 10 becomes 10000 added to
    // sv.time. The configstring carries the same absolute time as text.
    EXPECT_EQ(sv.restartTime, levelTime + 10000);
    EXPECT_STREQ(sv.configstrings[CS_WARMUP], std::to_string(levelTime + 10000).c_str());
    // Pending: further requests wait with it.
    out = Command("map_restart 3");
    EXPECT_EQ(sv.restartTime, levelTime + 10000);

    // Nine frames of 1000 ms reach 9000, which is short of the 10000 ms delay, so running the
    // command buffer must not restart anything yet.
    out = Frames(1000, 9);
    Cbuf_Execute();
    EXPECT_EQ(sv.restartTime, levelTime + 10000);
    // Two more frames make 11000 ms and pass the deadline. The restart itself runs from the
    // command buffer, so the capture has to exist before Cbuf_Execute, and com_frameTime moves on
    // so that the command falls into a later frame.
    Frames(1000, 2);
    com_frameTime += 1000;
    PrintCapture capture;
    Cbuf_Execute();
    EXPECT_EQ(Count(capture.text(), "yagame: init time"), 1) << capture.text();
    EXPECT_EQ(sv.restartTime, 0);

    // The delay is bounded: the level clock must not wrap.
    com_frameTime += 1000;
    Command("map_restart 2000000000");
    // The delay is cut to 3600 seconds. Two billion seconds turned into milliseconds would not fit
    // a 32-bit int.
    EXPECT_EQ(sv.restartTime, sv.time + 3600 * 1000);
}

TEST_F(Operator, MapRestartAfterAChangedSlotCountSpawnsTheMapAgain) {
    SetSlots(9);
    // SetSlots writes just the number, so the modified mark that turns an in-place restart into a
    // full spawn has to be set by hand.
    sv_maxclients->modified = 1;
    std::string out = Command("map_restart 0");
    EXPECT_NE(out.find("variable change -- restarting.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("------ Server Initialization ------\n"), std::string::npos) << out;
    EXPECT_EQ(svs.numClients, 9);
    // Not running: nothing to restart.
    StopLevel();
    out = Command("map_restart");
    EXPECT_NE(out.find("Server is not running.\n"), std::string::npos) << out;
    StartLevel(VM_MODE_NATIVE);
}

// One client of each kind shares the server: a coloured name, a loopback host, plain players and a
// bot. The order matters, because each kick leaves its slot changed for the checks that follow.
TEST_F(Operator, KickFindsClientsByNameCleanNameOrSlotAndSparesTheHost) {
    Client(0, "\\name\\^1Red^7Guy", CS_CONNECTED);
    Client(1, "\\name\\host", CS_ACTIVE, NA_LOOPBACK);
    Client(2, "\\name\\plain", CS_ACTIVE);
    Client(4, "\\name\\fourth", CS_ACTIVE);
    Command("yg_addbot");
    int bot = -1;
    // The bot's slot is looked up by address type, since the server and not the test chooses where
    // it goes.
    for (int i = 0; i < svs.numClients; i++)
        if (svs.clients[i].state == CS_ACTIVE && svs.clients[i].netchan.remoteAddress.type == NA_BOT)
            bot = i;
    ASSERT_GE(bot, 0);

    // Client left lastPacketTime at 0, so finding it equal to the advanced clock shows that the
    // drop stamps the slot.
    svs.time += 500;
    std::string out = Command("kick redguy");
    EXPECT_NE(out.find("^1Red^7Guy^7 was kicked"), std::string::npos) << out;
    EXPECT_EQ(svs.clients[0].state, CS_ZOMBIE);
    EXPECT_EQ(svs.clients[0].lastPacketTime, svs.time);
    out = Command("kick HOST");
    EXPECT_NE(out.find("Cannot kick host player\n"), std::string::npos) << out;
    EXPECT_EQ(svs.clients[1].state, CS_ACTIVE);

    out = Command("kick allbots");
    // A bot's slot is free at once, whereas a kicked network client stays behind as a zombie.
    EXPECT_EQ(svs.clients[bot].state, CS_FREE);
    EXPECT_EQ(svs.clients[2].state, CS_ACTIVE);
    out = Command("kick ALL");
    EXPECT_EQ(svs.clients[2].state, CS_ZOMBIE);
    EXPECT_EQ(svs.clients[4].state, CS_ZOMBIE);
    EXPECT_EQ(svs.clients[1].state, CS_ACTIVE);

    // By number: the host's refusal goes to every client.
    Client(2, "\\name\\plain", CS_ACTIVE);
    out = Command("clientkick 1");
    EXPECT_TRUE(Has(Reliable(&svs.clients[2]), "print \"Cannot kick host player\n\"")) << out;
    EXPECT_EQ(svs.clients[1].state, CS_ACTIVE);
    out = Command("clientkick 2");
    EXPECT_NE(out.find("plain^7 was kicked"), std::string::npos) << out;

    // Each row is matched as a substring. The oversized slot number gives just the start of its
    // message, so the row does not depend on how the digits are converted. Slot 8 is the first one
    // past the range 0 to 7.
    struct Case {
        const char *command, *printed;
    } cases[] = {
        {"kick", "Usage: kick <player name>\nkick all = kick everyone\nkick allbots = kick all bots\n"},
        {"kick a b", "Usage: kick <player name>\n"},
        {"kick nobody", "Player nobody is not on the server\n"},
        {"clientkick", "Usage: kicknum <client number>\n"},
        {"clientkick x1", "Bad slot number: x1\n"},
        {"clientkick 8", "Bad client slot: 8\n"},
        {"clientkick 99999999999999", "Bad client slot: "},
        {"clientkick 6", "Client 6 is not active\n"},
        {"dumpuser", "Usage: dumpuser <userid>\n"},
        {"dumpuser nobody", "Player nobody is not on the server\n"},
    };
    for (const Case &c : cases) {
        out = Command(c.command);
        EXPECT_NE(out.find(c.printed), std::string::npos) << c.command << ": " << out;
    }
    EXPECT_EQ(svs.clients[1].state, CS_ACTIVE);
}

TEST_F(Operator, DumpuserAndStatusShowTheClients) {
    // Without its colour codes this name has exactly 20 characters, the width of the name column,
    // so the status row must show it without padding. "short" has 5 and gets 15 spaces.
    Client(0, "\\name\\^1Twenty^7CharactersLong\\ip\\198.51.100.10\\rate\\25000", CS_ACTIVE);
    Client(3, "\\name\\short", CS_CONNECTED);
    std::string out = Command("dumpuser 0");
    // rfind with position 0 can match at the start alone, which makes this a check of how the
    // output begins.
    EXPECT_EQ(out.rfind("userinfo\n--------\n", 0), 0u) << out;
    EXPECT_NE(out.find("198.51.100.10"), std::string::npos) << out;
    EXPECT_NE(out.find("25000"), std::string::npos) << out;

    out = Command("status");
    EXPECT_NE(out.find("map: srvtest\n"), std::string::npos) << out;
    EXPECT_NE(out.find("cl score ping name" + std::string(16, ' ') + " address"), std::string::npos) << out;
    EXPECT_NE(out.find("-- ----- ---- " + std::string(20, '-') + " "), std::string::npos) << out;
    EXPECT_NE(out.find(" 3     0 CON short" + std::string(15, ' ') + "^7 "), std::string::npos) << out;
    EXPECT_NE(out.find(" 0     0    0 ^1Twenty^7CharactersLong^7 "), std::string::npos) << out;
}

TEST_F(Operator, SayAndTellSendChatAsTheConsole) {
    DedicatedCommands dedicated;
    Client(0, "\\name\\zero", CS_ACTIVE);
    Client(1, "\\name\\one", CS_ACTIVE);
    Reliable(&svs.clients[0]);
    Reliable(&svs.clients[1]);
    Command("say hi there");
    EXPECT_EQ(Reliable(&svs.clients[0]), std::vector<std::string>{"chat \"console: hi there\""});
    EXPECT_EQ(Reliable(&svs.clients[1]), std::vector<std::string>{"chat \"console: hi there\""});

    // A private message is echoed on the console and queued for its target, and the other client's
    // queue must stay empty.
    std::string out = Command("tell 0 hi");
    EXPECT_NE(out.find("^6console: hi\n"), std::string::npos) << out;
    EXPECT_EQ(Reliable(&svs.clients[0]), std::vector<std::string>{"chat \"^6console: hi\""});
    EXPECT_TRUE(Reliable(&svs.clients[1]).empty());

    // More than 1000 characters is not said at all.
    Command("say " + std::string(1001, 'x'));
    EXPECT_TRUE(Reliable(&svs.clients[0]).empty());
    Command("say " + std::string(1000, 'x'));
    EXPECT_EQ(Reliable(&svs.clients[0]).size(), 1u);

    // Player 0 is named "zero", yet "tell zero hi" is refused: the target is taken as a slot
    // number and names are not looked up.
    struct Case {
        const char *command, *printed;
    } cases[] = {
        {"tell", "Usage: tell <client number> <text>\n"},
        {"tell 0", "Usage: tell <client number> <text>\n"},
        {"tell 5 hi", "Client 5 is not active\n"},
        {"tell zero hi", "Bad slot number: zero\n"},
    };
    for (const Case &c : cases) {
        out = Command(c.command);
        EXPECT_NE(out.find(c.printed), std::string::npos) << c.command << ": " << out;
    }
}

// SetUp replaces the one in Operator to start the level with 64 slots, while stopping it and
// restoring the count are inherited.
class Locations : public Operator {
  protected:
    void SetUp() override {
        SetSlots(64);
        Cvar_Set("yg_logFrames", "0");
        StartLevel(VM_MODE_NATIVE);
    }
};

// The recorder takes a plain function, so its lambda cannot capture anything and needs a variable
// outside the test to collect into.
std::vector<std::string> packets;

TEST_F(Locations, SixtyFourPlayersArriveInPiecesOfAtMost1386Bytes) {
    // This stops the test before the loop below could write past a smaller client array.
    ASSERT_EQ(svs.numClients, 64);
    for (int i = 0; i < 64; i++) {
        // The colour digit is the slot modulo 10, so player 63 is written as ^3player63.
        std::string info = "\\name\\^" + std::to_string(i % 10) + "player" + std::to_string(i);
        ServerClient *cl = Client(i, info.c_str(), CS_ACTIVE);
        Y_strncpyz(cl->countryCode, i % 2 ? "DE" : "", sizeof(cl->countryCode));
        cl->countryName = i % 2 ? "Germany" : "Unknown Location";
    }
    packets.clear();
    Sys_HostRecordPackets([](const NetAddress *, const void *data, int length) {
        packets.push_back(std::string((const char *)data, (size_t)length));
    });
    SV_PrintLocations(&svs.clients[5]);
    Sys_HostRecordPackets(nullptr);
    ASSERT_GE(packets.size(), 2u);
    std::string table;
    for (const std::string &p : packets) {
        ASSERT_EQ(p.rfind("\xff\xff\xff\xffprint\n", 0), 0u);
        // The four marker bytes and "print\n" make 10 bytes. The size limit below applies to the
        // text after them.
        std::string text = p.substr(10);
        EXPECT_LE(text.size(), 1386u);
        table += text;
    }
    EXPECT_EQ(table.rfind("\nID Name     CC Country\n-- -------- -- ----------------\n", 0), 0u) << table;
    // Names are padded to 8 visible characters and colour codes do not count: "player1" gets one
    // space and "player63" none.
    EXPECT_NE(table.find("\n 1 ^1player1 ^7 DE Germany\n"), std::string::npos) << table;
    EXPECT_NE(table.find("\n63 ^3player63^7 DE Germany\n"), std::string::npos) << table;
    EXPECT_NE(table.find("\n 0 ^0player0 ^7    Unknown Location\n"), std::string::npos) << table;
    // Counting on the joined text shows that cutting the table into packets neither loses a player
    // nor repeats one.
    EXPECT_EQ(Count(table, "player"), 64);

    Cvar_Set("sv_clientTLD", "1");
    DedicatedCommands dedicated;
    std::string out = Command("locations");
    EXPECT_EQ(Count(out, "player"), 64) << out;
    Cvar_Set("sv_clientTLD", "0");
    out = Command("locations");
    EXPECT_NE(out.find("Disabled on this server.\n"), std::string::npos) << out;
}

}  // namespace
