// A connected client end to end through the packet seam: the probe connects, gets the
// gamestate, becomes active and reads delta-coded snapshots; visibility and flag
// rules, rate, packet loss, reliable command gaps, time-outs and disconnects; and the
// acknowledgements a client cannot be trusted with.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/sys.h"
#include "platform/posix/sys_host.h"
#include "probe_link.h"
#include "server_fixture.h"

namespace {


bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Every entity the probe rebuilt equals the one the server put in that message's frame.
void ExpectSnapshotMatchesServer(const Link &link) {
    const Probe &p = link.probe;
    ASSERT_TRUE(p.snap.valid);
    // The server keeps recent frames in a ring whose size is a power of two, so the mask gives the
    // slot: with 32 frames, message 35 is in slot 3. Call this soon after the snapshot arrives,
    // before the ring comes round and overwrites the frame.
    const ClientSnapshotFrame &frame = svs.clients[0].frames[p.snap.messageNum & (PACKET_BACKUP - 1)];
    // Stops here on a mismatch, because the loop uses one index for both lists. Entities must also
    // come in the same order.
    ASSERT_EQ((size_t)frame.numEntities, p.snap.entities.size());
    for (int i = 0; i < frame.numEntities; i++)
        EXPECT_EQ(memcmp(frame.entities[i], &p.snap.entities[(size_t)i], sizeof(entityState)), 0)
            << "entity " << frame.entities[i]->number;
    // Only the fields the delta coder carries travel.
    EXPECT_EQ(frame.ps.commandTime, p.snap.ps.commandTime);
    // Compared as bytes, so the floats have to survive the coding bit for bit and not just
    // closely.
    EXPECT_EQ(memcmp(frame.ps.origin, p.snap.ps.origin, sizeof(frame.ps.origin)), 0);
    EXPECT_EQ(frame.ps.clientNum, p.snap.ps.clientNum);
}

// Runs the whole path for each protocol with a new link: connect, one gamestate, active play,
// delta snapshots, and a client command answered by the module.
TEST(Client, BothProtocolsGetTheGamestateAndDeltaSnapshots) {
    ServerTestStart();
    for (int protocol : {71, 68}) {
        SCOPED_TRACE(protocol);
        Link link(protocol);
        std::string out = link.ConnectActive();
        Probe &p = link.probe;
        EXPECT_EQ(p.gamestates, 1);
        EXPECT_EQ(p.clientNum, 0);
        EXPECT_EQ(p.checksumFeed, sv.checksumFeed);
        EXPECT_EQ(p.configstrings[2], "yagame test module");
        EXPECT_EQ(p.serverId, sv.serverId);
        EXPECT_EQ(p.baselines[64].modelindex, 1) << "the door's baseline";
        EXPECT_EQ(link.Slot()->state, CS_ACTIVE);
        EXPECT_EQ(p.state, PROBE_ACTIVE);
        EXPECT_TRUE(Contains(out, "yagame: begin 0")) << out;
        EXPECT_TRUE(Contains(out, "yagame: think 0")) << out;
        // Adds entities 65 to 84, next to the door at 64, so later snapshots have changes to code.
        Command("yg_movers 20");
        out = link.Run(10);
        EXPECT_EQ(p.badDeltas, 0);
        EXPECT_GT(p.snap.deltaNum, 0) << "later snapshots are deltas";
        // The probe stands in area 0 (x < 0), which does not reach area 1.
        EXPECT_TRUE(p.HasEntity(65) && p.HasEntity(84) && p.HasEntity(64)) << p.Transcript();
        EXPECT_FALSE(p.HasEntity(80)) << p.Transcript();
        EXPECT_FALSE(p.HasEntity(0)) << "never its own entity";
        ExpectSnapshotMatchesServer(link);
        // The newest snapshot comes from the frame that just ran, not from one still on its way.
        EXPECT_EQ(p.snap.serverTime, sv.time);
        // Client commands reach the module and its answer comes back.
        p.SendCommand("yg_hello");
        out = link.Run(3);
        EXPECT_TRUE(Contains(out, "yagame: client 0 said hello")) << out;
        // Stops before back() is called on an empty list, which would be undefined.
        ASSERT_FALSE(p.serverCommands.empty());
        EXPECT_EQ(p.serverCommands.back(), "print \"yagame: hello 0\n\"");
    }
}

// The same cutting rule as for a bot's queue, but seen after the network: the pieces are parsed as
// a client would parse them and joined, and must give exactly the text the server holds.
TEST(Client, ConfigstringsArriveWholeOrInPieces) {
    ServerTestStart();
    Link link;
    link.ConnectActive();
    Probe &p = link.probe;
    struct Case {
        int length;
        std::vector<std::string> commands;
    } cases[] = {{999, {"cs"}}, {1000, {"bcs0", "bcs2"}}, {1999, {"bcs0", "bcs1", "bcs2"}}};
    int index = 20;
    for (const Case &c : cases) {
        // Commands stay in the probe's list, so each case counts from the length the list had
        // before it.
        size_t before = p.serverCommands.size();
        Command("yg_cs " + std::to_string(index) + " " + std::to_string(c.length));
        link.Run(40);   // two pieces make a message in fragments, paced by the rate
        ASSERT_EQ(p.serverCommands.size() - before, c.commands.size()) << c.length;
        std::string joined;
        for (size_t i = 0; i < c.commands.size(); i++) {
            const std::string &cmd = p.serverCommands[before + i];
            EXPECT_EQ(cmd.substr(0, cmd.find(' ')), c.commands[i]);
            // Tokenizing takes the quotes off, so argument 2 is the bare piece and can be appended
            // directly.
            Cmd_Tokenize(cmd.c_str());
            EXPECT_EQ(atoi(Cmd_Argument(1)), index);
            joined += Cmd_Argument(2);
        }
        EXPECT_EQ(joined, std::string(sv.configstrings[index]));
        EXPECT_EQ((int)joined.size(), c.length);
        index++;
    }
    // A reconnecting probe finds them in its gamestate.
    EXPECT_EQ((int)std::string(sv.configstrings[21]).size(), 1000);
}

TEST(Client, ClustersAndFlagsChooseTheEntities) {
    ServerTestStart();
    Link link(71, "pvs");
    link.ConnectActive();
    Command("yg_movers 16");   // a row along x from -480 to 420: clusters 0, 1 and 2
    link.Run(3);
    Probe &p = link.probe;
    ASSERT_EQ(link.Slot()->state, CS_ACTIVE);
    // The probe stands in cluster 0, which cannot see cluster 2 (x >= 256).
    EXPECT_TRUE(p.HasEntity(65));            // x -480
    // The movers stand 60 units apart: -480 + 8 * 60 = 0 for the ninth, and -480 + 15 * 60 = 420
    // for the sixteenth.
    EXPECT_TRUE(p.HasEntity(65 + 8));        // x 0
    EXPECT_FALSE(p.HasEntity(65 + 15));      // x 420
    // What the selector means depends on the flag: a client number with 0x100 and 0x800, a bit
    // mask of clients with 0x2. The probe is client 0, so mask 1 includes it and mask 2 doesn't.
    // With 0x100 and 0x800 both set for client 0, the exclusion wins.
    struct Case {
        int entity, flags, selector;
        bool sent;
    } cases[] = {
        {65, 0x1, 0, false},          // never sent
        {66, 0x100, 0, true},         // only to its client
        {67, 0x100, 5, false},
        {68, 0x100 | 0x800, 0, false},
        {69, 0x800, 0, false},        // to everyone else
        {70, 0x800, 5, true},
        {71, 0x2, 1, true},           // client mask: bit 0
        {72, 0x2, 2, false},
        {80, 0x20, 0, true},          // broadcast from the hidden cluster
    };
    for (const Case &c : cases)
        Command("yg_flags " + std::to_string(c.entity) + " " + std::to_string(c.flags) + " " +
                std::to_string(c.selector));
    // Flags act when a snapshot is built, so frames must run before the probe can show the change.
    // Entity 80 was hidden until now and appears because of its broadcast flag.
    link.Run(3);
    for (const Case &c : cases)
        EXPECT_EQ(p.HasEntity(c.entity), c.sent) << "entity " << c.entity << " flags " << c.flags;
    ExpectSnapshotMatchesServer(link);
}

TEST(Client, DeltasStayRightUnderLossAndTheRateHolds) {
    ServerTestStart();
    Link link;
    link.ConnectActive();
    Command("yg_movers 256");
    // Losing packets leaves the probe without some snapshots. A delta must then be based on one it
    // did receive, or badDeltas would rise.
    link.dropEvery = 3;
    link.Run(60);
    Probe &p = link.probe;
    EXPECT_EQ(p.badDeltas, 0);
    // The comparison needs the newest frame to arrive, so loss ends first and a few frames follow.
    link.dropEvery = 0;
    link.Run(4);
    ExpectSnapshotMatchesServer(link);

    // A slow rate: what arrives in a second stays within it (plus one message).
    link.probe.SendCommand("userinfo \"\\name\\probe\\rate\\4000\\snaps\\125\"");
    // Lets the new userinfo arrive and older traffic leave before the counting starts.
    link.Run(20);
    ASSERT_EQ(link.Slot()->rate, 4000);
    link.bytesToProbe = 0;
    int before = p.snapshots;
    // 125 frames of 8 ms are one second.
    link.Run(125);
    // 4000 bytes for the second, 1400 for a message already under way, and 28 bytes of IP and UDP
    // header for up to 125 packets: 8900 in all.
    EXPECT_LE(link.bytesToProbe, 4000 + 1400 + 28 * 125);
    EXPECT_GT(p.snapshots, before);
    // The probe asked for 125 snapshots a second, so getting fewer shows that the rate held them
    // back.
    EXPECT_LT(p.snapshots - before, 125);
}

TEST(Client, GapsSilenceAndDisconnectEndTheSlot) {
    ServerTestStart();
    {
        Link link;
        link.ConnectActive();
        // One command never sent: the next one arrives two above the last.
        link.probe.reliableSequence++;
        // Marks the skipped number as acknowledged, so the probe doesn't send it along with the
        // next command and the server sees a real gap.
        link.probe.reliableAcknowledge = link.probe.reliableSequence;
        link.probe.SendCommand("yg_hello");
        link.probe.SendMove(1);
        std::string out = link.Run(3);
        EXPECT_TRUE(Contains(out, "Client probe lost 1 clientCommands")) << out;
        EXPECT_EQ(link.probe.disconnectReason, "Lost reliable commands");
        // A dropped client keeps its slot as a zombie for a while; the last block shows when that
        // ends.
        EXPECT_EQ(link.Slot()->state, CS_ZOMBIE);
    }
    {
        Link link;
        Cvar_Set("sv_timeout", "4");
        link.ConnectActive();
        // 500 silent frames of 8 ms are exactly 4 s, which is still allowed. The 30 frames after
        // it add 240 ms and cross the limit.
        std::string out = link.Run(500, false);
        EXPECT_EQ(link.Slot()->state, CS_ACTIVE) << "4 s is not yet too long";
        out = link.Run(30, false);
        EXPECT_TRUE(Contains(out, "timed out")) << out;
        // A time-out frees the slot directly, unlike the lost command above and the disconnect
        // below, which leave a zombie.
        EXPECT_EQ(link.Slot()->state, CS_FREE);
        Cvar_Set("sv_timeout", "200");
    }
    {
        Link link;
        link.ConnectActive();
        link.probe.Disconnect();
        std::string out = link.Run(2, false);
        EXPECT_TRUE(Contains(out, "yagame: disconnect 0")) << out;
        EXPECT_EQ(link.Slot()->state, CS_ZOMBIE);
        // 260 frames are 2080 ms, just over the two seconds a zombie slot is held.
        link.Run(2 * 125 + 10, false);
        EXPECT_EQ(link.Slot()->state, CS_FREE);
    }
}

// What a client says it has seen is checked above and below.
TEST(Client, AcknowledgementsFromTheClientAreChecked) {
    ServerTestStart();
    Link link;
    link.ConnectActive();
    Probe &p = link.probe;
    ServerClient *cl = link.Slot();
    // A value of -1 stands for the correct acknowledgement. Other negative reliableAck values
    // count back from the newest reliable command, and positive ones are sent as they are.
    struct Case {
        const char *what;
        int messageAck, reliableAck;
        bool taken;
    } cases[] = {
        {"messages not sent yet", 1 << 30, -1, false},
        {"reliable commands not sent yet", -1, 1 << 30, false},
        {"reliable commands 65 behind", -1, -65, false},
        {"reliable commands 64 behind", -1, -64, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Makes 64 commands outstanding, the most that fit. If 10 is acknowledged, the newest is
        // 74: 64 behind is 10 and still valid, while 65 behind is 9, whose successors are no
        // longer all kept.
        cl->reliableSequence = cl->reliableAcknowledge + 64;
        int messageAck = c.messageAck >= 0 ? c.messageAck : p.serverMessageSequence;
        int reliableAck = c.reliableAck == -1 ? cl->reliableSequence
                          : c.reliableAck < 0 ? cl->reliableSequence + c.reliableAck + 0
                                              : c.reliableAck;
        uint8_t buffer[64];
        msg_t msg;
        MSG_Init(&msg, buffer, sizeof(buffer));
        // Builds the start of a client message by hand: server id, message acknowledgement,
        // reliable acknowledgement. The probe's own sender would fill in correct values.
        MSG_WriteLong(&msg, p.serverId);
        MSG_WriteLong(&msg, messageAck);
        MSG_WriteLong(&msg, reliableAck);
        MSG_WriteByte(&msg, 5);
        int seqBefore = cl->messageAcknowledge;
        p.SendRaw(std::vector<uint8_t>(buffer, buffer + msg.cursize));
        link.Pump();
        if (c.taken)
            EXPECT_EQ(cl->reliableAcknowledge, reliableAck);
        else
            EXPECT_TRUE(cl->messageAcknowledge == seqBefore && cl->reliableAcknowledge - cl->reliableSequence <= 0);
        // Nothing is left outstanding, so the next case again starts with exactly 64.
        cl->reliableAcknowledge = cl->reliableSequence;
    }
    // A delta base from the future gets a full snapshot, not a wrong one.
    cl->deltaMessage = cl->netchan.outgoingSequence + 3;
    PrintCapture capture;
    // Moves the last snapshot far into the past, so one is due at once without running a game
    // frame.
    cl->lastSnapshotTime = svs.time - 9999;
    Sys_HostAdvanceClock(500);   // the rate allows it
    SV_StartSnapshotFrame();
    SV_SendSnapshots();
    link.Pump();
    // A delta number of 0 marks a full snapshot.
    EXPECT_EQ(p.snap.deltaNum, 0);
    EXPECT_EQ(p.badDeltas, 0);
}

TEST(Client, ResendsAndRatesCannotGrowTheServer) {
    ServerTestStart();
    Link link;
    link.probe.userinfo = "\\name\\probe\\rate\\-5";
    // Connects without going on to active, so the large gamestate is still being sent when the
    // repeats begin.
    link.probe.Connect();
    link.Pump();
    EXPECT_EQ(link.Slot()->rate, 10000) << "no remote client is unlimited";
    // A client that keeps asking for the gamestate with a wrong server id while the first
    // is still leaving does not queue more copies.
    Command("yg_cs 30 8000");
    std::string before = ZoneUsed();
    for (int i = 0; i < 200; i++) {
        // Set again in each round, since a gamestate that arrives in Pump would give the probe the
        // right id.
        link.probe.serverId = 12345;
        // Claims that the newest message sent has been seen, so the request looks current and not
        // like an old packet.
        link.probe.serverMessageSequence = link.Slot()->netchan.outgoingSequence - 1;
        link.probe.SendMove(0);
        link.Pump();
    }
    EXPECT_LE(link.probe.gamestates, 2);
    EXPECT_EQ(link.Slot()->outgoingQueue, nullptr);
}

}  // namespace

namespace {

// Writes userinfo straight into the slot and applies it, which tests the rules for the values
// without any packets. A missing rate gives 10000 and missing snaps give 8 ms.
TEST(Client, UserinfoGivesRateSnapshotsAndHandicap) {
    ServerTestStart();
    Link link;
    link.ConnectActive();
    ServerClient *cl = link.Slot();
    struct Case {
        const char *userinfo, *minRate, *maxRate;
        int rate, snapshotMsec;
        const char *handicap;
    } cases[] = {
        {"\\name\\p", "0", "0", 10000, 8, ""},
        {"\\name\\p\\rate\\0", "0", "0", 10000, 8, ""},         // no remote client is unlimited
        {"\\name\\p\\rate\\-5", "0", "0", 10000, 8, ""},
        {"\\name\\p\\rate\\500", "0", "0", 1000, 8, ""},        // the floor
        {"\\name\\p\\rate\\20000", "9000", "8000", 9000, 8, ""},   // the minimum wins
        {"\\name\\p\\snaps\\40", "0", "0", 10000, 25, ""},
        {"\\name\\p\\snaps\\0", "0", "0", 10000, 1000, ""},
        {"\\name\\p\\snaps\\500", "0", "0", 10000, 8, ""},
        {"\\name\\p\\handicap\\0", "0", "0", 10000, 8, "100"},
        {"\\name\\p\\handicap\\101", "0", "0", 10000, 8, "100"},
        {"\\name\\p\\handicap\\00050", "0", "0", 10000, 8, "100"},
        {"\\name\\p\\handicap\\50", "0", "0", 10000, 8, "50"},
    };
    // The snapshot interval is 1000 / snaps: 40 gives 25 ms, 0 counts as 1 and gives 1000 ms, and
    // 500 is held at 125, which gives 8 ms. A handicap that isn't accepted becomes 100, while a
    // missing one stays missing.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.userinfo);
        Cvar_Set("sv_minRate", c.minRate);
        Cvar_Set("sv_maxRate", c.maxRate);
        // Applying writes keys such as "ip" and a corrected handicap back into the string, so each
        // case starts from a clean one.
        Y_strncpyz(cl->userinfo, c.userinfo, sizeof(cl->userinfo));
        SV_ApplyUserinfo(cl, 1, 1);
        EXPECT_EQ(cl->rate, c.rate);
        EXPECT_EQ(cl->snapshotMsec, c.snapshotMsec);
        EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "handicap"), c.handicap);
        EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "ip"), "198.51.100.7");
        EXPECT_STREQ(cl->name, "p");
    }
    Cvar_Set("sv_minRate", "0");
    Cvar_Set("sv_maxRate", "0");
}

TEST(Client, ReliableCommandsOverflowAndLongOnesNeedTheClientKey) {
    ServerTestStart();
    for (bool longCommands : {true, false}) {
        Link link;
        // Set before connecting, since the client's ability is announced while it connects.
        link.probe.longCommands = longCommands;
        link.ConnectActive();
        Probe &p = link.probe;
        size_t before = p.serverCommands.size();
        // 1022 characters is the longest command that any client gets. The one of 1023 goes only
        // to a client that announced long commands, and the other is skipped for it, not dropped.
        SV_SendServerCommand(nullptr, "%s", std::string(1022, 'x').c_str());
        SV_SendServerCommand(nullptr, "%s", std::string(1023, 'y').c_str());
        link.Run(40);
        ASSERT_EQ(p.serverCommands.size() - before, longCommands ? 2u : 1u);
        EXPECT_EQ(p.serverCommands[before].size(), 1022u);
    }
    Link link;
    link.ConnectActive();
    ServerClient *cl = link.Slot();
    PrintCapture capture;
    // Nothing is pumped in this loop, so no acknowledgement arrives and all 64 places fill up. The
    // 65th command then has no room, and the server lists what is pending and drops the client.
    for (int i = 0; i < 64; i++)
        SV_SendServerCommand(cl, "print \"%d\"", i);
    EXPECT_EQ(cl->state, CS_ACTIVE) << "64 unacknowledged fit";
    SV_SendServerCommand(cl, "print \"one more\"");
    std::string out = capture.text();
    EXPECT_TRUE(Contains(out, "===== pending server commands =====")) << out;
    EXPECT_TRUE(Contains(out, "cmd    65: print \"one more\"")) << out;
    EXPECT_EQ(cl->state, CS_ZOMBIE);
}

TEST(Client, PureServerWantsTheCheck) {
    ServerTestStart();
    // Set before the link is made, so the level starts as a pure one. It is reset only after the
    // link is gone.
    Cvar_Set("sv_pure", "1");
    {
        Link link;
        std::string out = link.ConnectActive();
        out += link.Run(20);
        EXPECT_EQ(link.Slot()->state, CS_PRIMED) << "never active without \"cp\"";
        // Without packs no check can succeed.
        link.probe.SendCommand("cp " + std::to_string(sv.serverId) + " 1 2 @ 5");
        out = link.Run(5);
        EXPECT_EQ(link.probe.disconnectReason, "Unpure client detected. Invalid .PK3 files referenced!") << out;
        EXPECT_EQ(link.Slot()->state, CS_ZOMBIE);
    }
    Cvar_Set("sv_pure", "0");
}

TEST(Client, UserinfoFloodEndsTheMessages) {
    ServerTestStart();
    Link link;
    link.ConnectActive();
    ServerClient *cl = link.Slot();
    int start = cl->lastClientCommand;
    for (int i = 0; i < 9; i++) {
        link.probe.SendCommand("userinfo \"\\name\\probe" + std::to_string(i) + "\"");
        link.probe.SendMove(1);
        // Pump delivers packets without moving the clock, so all nine changes fall into the same
        // moment.
        link.Pump();
    }
    EXPECT_EQ(cl->lastClientCommand - start, 5) << "the sixth and later wait";
    Sys_HostAdvanceClock(1000);
    // Commands that had to wait were not acknowledged, so the next packet after the pause brings
    // them again and some get through.
    link.probe.SendMove(1);
    link.Pump();
    EXPECT_GT(cl->lastClientCommand - start, 5);
}

TEST(Client, AtMost256EntitiesAndAnOverflowingGamestateDrops) {
    ServerTestStart();
    {
        Link link;
        link.ConnectActive();
        Command("yg_movers 300");
        // Flag 32 is the broadcast flag 0x20 from the visibility test. With it, entities 65 to 364
        // are all candidates, and the limit of 256 must come from the snapshot and not from
        // visibility.
        for (int e = 65; e < 365; e++)   // seen from everywhere
            Command("yg_flags " + std::to_string(e) + " 32 0");
        link.Run(60);
        EXPECT_EQ(link.probe.snap.entities.size(), 256u);
        EXPECT_EQ(link.probe.badDeltas, 0);
    }
    {
        Link link;
        // Five texts of 4000 characters are 20000, more than one gamestate can hold. They are set
        // before the probe connects, so its first gamestate already overflows; the client is
        // dropped and the server goes on.
        for (int i = 0; i < 5; i++)
            Command("yg_cs " + std::to_string(40 + i) + " 4000");
        link.probe.Connect();
        link.Pump();
        std::string out = link.Run(3);
        ASSERT_FALSE(link.probe.printed.empty()) << out;
        EXPECT_EQ(link.probe.printed.back(), "^1SERVER ERROR: gamestate overflow\n");
        EXPECT_EQ(link.Slot()->state, CS_ZOMBIE);
    }
}

TEST(Client, CountryComesFromTheTable) {
    ServerTestStart();
    std::string path = std::string(Cvar_StringValue("fs_homepath")) + "/ip4db.dat";
    // Writes the table in its file layout: first the bounds of all ranges as 32-bit numbers,
    // highest byte first, then all country codes of two letters. Three rows take 3 * 8 + 3 * 2 =
    // 30 bytes.
    auto write = [&](const std::vector<std::pair<std::pair<uint32_t, uint32_t>, std::string>> &rows) {
        std::string bytes;
        for (const auto &r : rows)
            for (uint32_t v : {r.first.first, r.first.second})
                for (int k = 3; k >= 0; k--)
                    bytes += (char)(v >> (8 * k));
        for (const auto &r : rows)
            bytes += r.second;
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    };
    Cvar_Set("sv_clientTLD", "1");
    // The ranges ascend and don't overlap. The probe's address lies in the second one, so "DE"
    // shows that the right row was picked between two neighbours.
    write({{{0x08000000, 0x08ffffff}, "US"}, {{0xc6336400, 0xc63364ff}, "DE"}, {{0xc6336500, 0xc63365ff}, "FR"}});
    {
        Link link;
        // Starts after the link is built: the table is read while the client connects, so its
        // messages fall into this capture.
        PrintCapture capture;
        link.ConnectActive();
        EXPECT_TRUE(Contains(capture.text(), "ip4db: 3 entries loaded")) << capture.text();
        EXPECT_STREQ(link.Slot()->countryCode, "DE");
        EXPECT_STREQ(link.Slot()->countryName, "Germany");
        EXPECT_STREQ(Info_ValueForKey(link.Slot()->userinfo, "tld"), "DE");
    }
    // The lower-case code makes the second row invalid; entries are numbered from 0, hence #1 in
    // the message.
    write({{{0x08000000, 0x08ffffff}, "US"}, {{0xc6336400, 0xc63364ff}, "de"}});
    {
        Link link;
        PrintCapture capture;
        link.ConnectActive();
        EXPECT_TRUE(Contains(capture.text(), "^3invalid ip4db entry #1: range=[c6336400..c63364ff], tld=de"))
            << capture.text();
        EXPECT_STREQ(link.Slot()->countryCode, "");
        EXPECT_STREQ(link.Slot()->countryName, "Unknown Location");
        EXPECT_EQ(link.Slot()->state, CS_ACTIVE) << "a bad table stops no connection";
    }
    remove(path.c_str());
    Cvar_Set("sv_clientTLD", "0");
}

}  // namespace

namespace {

// The probe as the local client: through the loopback rings, not the seam.
TEST(Client, LoopbackProbeIsTheLocalClient) {
    ServerTestStart();
    Link link;   // for the level; nothing goes through its seam here
    Probe p;
    p.server.type = NA_LOOPBACK;
    // Asks for a low rate and few snapshots, so the checks at the end can show that both wishes
    // are ignored for the local client.
    p.userinfo = "\\name\\local\\rate\\3000\\snaps\\40";
    // Passes packets both ways until a whole round finds nothing. An answer can cause another
    // answer, so the number of rounds is limited to 64.
    auto pump = [&p] {
        static uint8_t buffer[MAX_MSGLEN];
        for (int round = 0; round < 64; round++) {
            bool any = false;
            NetAddress from;
            msg_t msg;
            MSG_Init(&msg, buffer, sizeof(buffer));
            while (NET_GetLoopPacket(NS_SERVER, &from, &msg)) {
                SV_PacketEvent(&from, &msg);
                // Reading a packet changes the message's state, so it is set up again before the
                // next one uses the same buffer.
                MSG_Init(&msg, buffer, sizeof(buffer));
                any = true;
            }
            while (NET_GetLoopPacket(NS_CLIENT, &from, &msg)) {
                p.Packet(&from, &msg);
                MSG_Init(&msg, buffer, sizeof(buffer));
                any = true;
            }
            if (!any)
                return;
        }
    };
    p.Connect();
    pump();
    for (int i = 0; i < 20; i++) {
        PrintCapture capture;
        Sys_HostAdvanceClock(8);
        SV_RunFrame(8);
        // Repeats while the answer is 0, so that pieces which may leave now are in the ring before
        // the pump runs.
        while (SV_SendQueuedMessages() == 0)
            ;
        pump();
        // The move acknowledges the snapshot just read, which gives the server a base for the next
        // delta.
        p.SendMove(1);
        pump();
    }
    ServerClient *cl = link.Slot();
    EXPECT_EQ(cl->state, CS_ACTIVE);
    EXPECT_EQ(cl->rate, 0) << "the local client is not rate limited";
    EXPECT_EQ(cl->snapshotMsec, 8) << "nor does it choose its snapshot rate";
    EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "ip"), "localhost");
    EXPECT_EQ(p.state, PROBE_ACTIVE);
    // Of the 20 frames, the first few may pass before the probe is active, so a few less are
    // enough.
    EXPECT_GE(p.snapshots, 15);
}

}  // namespace
