// The connection: the "connect" command, every refusal of the handshake, the legacy
// protocol, the reliable-command ring, the remote console, the time-out and the
// client-to-server stream as the network layer's readers decode it.
#include <gtest/gtest.h>

#include <cstring>

#include "client_fixture.h"
#include "fake_server.h"

namespace {

// Skips the four bytes in front of the text of a connectionless packet; anything shorter than that
// gives an empty string.
std::string SentText(const SentPacket &p) {
    if (p.data.size() < 4)
        return "";
    return std::string(p.data.begin() + 4, p.data.end());
}

// Returns the text of a "connect" packet after undoing its compression. The first 12 bytes are
// plain: the four-byte marker and the eight characters of "connect ". The buffer has the full
// MAX_MSGLEN because the text grows when decompressed, and the returned length comes from cursize
// as Huff_Decompress leaves it.
std::string DecompressedConnect(const SentPacket &p) {
    static uint8_t buffer[MAX_MSGLEN];
    memcpy(buffer, p.data.data(), p.data.size());
    msg_t msg;
    MSG_InitRaw(&msg, buffer, sizeof(buffer));
    msg.cursize = (int)p.data.size();
    Huff_Decompress(&msg, 12);
    return std::string((const char *)buffer + 4, (size_t)msg.cursize - 4);
}

TEST(Connect, CommandArgumentsAndAddresses) {
    ResetNet();
    // An empty printed text means that the command must print nothing at all; otherwise the text
    // only has to occur somewhere in the output. The "family" row shows port 27960 being filled in
    // when none is given, and "bad-family" shows that an unknown switch only warns and the
    // connection still starts.
    struct Row {
        const char *id, *command, *printed;
        ConnectionState state;
    } rows[] = {
        {"no-argument", "connect", "usage: connect [-4|-6] server\n", CA_DISCONNECTED},
        {"prefix-only", "connect tolvak:/", "", CA_DISCONNECTED},
        {"bad-host", "connect no.such.host.invalid", "^3Bad server address - no.such.host.invalid\n",
         CA_DISCONNECTED},
        {"prefix-port-slashes", "connect tolvak://127.0.0.1:27961/", "127.0.0.1:27961 resolved to 127.0.0.1:27961\n",
         CA_CONNECTING},
        {"family", "connect -4 127.0.0.1", "127.0.0.1 resolved to 127.0.0.1:27960\n", CA_CONNECTING},
        {"bad-family", "connect -5 127.0.0.1",
         "warning: only -4 or -6 as address type understood.\n",
         CA_CONNECTING},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.id);
        // Each row starts disconnected, so a CA_CONNECTING left by the row before can't satisfy
        // the next one.
        Command("disconnect");
        std::string printed = Command(r.command);
        if (r.printed[0])
            EXPECT_NE(printed.find(r.printed), std::string::npos) << printed;
        else
            EXPECT_EQ(printed, "");
        EXPECT_EQ(cls.state, r.state);
    }
}

TEST(Connect, ChallengeIsResentEvery3000Ms) {
    ResetNet();
    Command("connect 127.0.0.1:27999");
    Frames(1, 1);
    std::vector<SentPacket> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(SentText(sent[0]), "getchallenge " + std::to_string(clc.challenge));
    // Together with the 1 ms frame further down this makes exactly 3000 ms since the first
    // challenge, so both sides of the limit are checked.
    Frames(1, 2999);
    EXPECT_TRUE(TakeSent().empty()) << "2999 ms waits";
    Frames(1, 1);
    EXPECT_EQ(TakeSent().size(), 1u);
}

// Every refusal prints its line and leaves the state as it was.
TEST(Connect, HandshakeRefusals) {
    // The replies follow the order of the handshake, because what a reply may do depends on the
    // state reached so far. Refused replies go first in each state, and the one that is accepted
    // then moves the client on to the next state.
    ResetNet();
    FakeServer server;
    NetAddress stranger;
    NET_StringToAdr("127.0.0.1:28111", &stranger, NA_IP);

    Command("connect 127.0.0.1:27999");
    Frames(1);
    std::string ours = std::to_string(clc.challenge), wrong = std::to_string(clc.challenge + 1);
    EXPECT_EQ(server.Oob("connectResponse 1"), "connectResponse packet while not connecting. Ignored.\n");
    EXPECT_EQ(server.Oob("challengeResponse 9 " + wrong + " 71"), "Bad challenge for challengeResponse. Ignored.\n");
    EXPECT_EQ(cls.state, CA_CONNECTING);
    EXPECT_EQ(server.Oob("challengeResponse 9 " + wrong + " 68", &stranger), "") << "legacy reply from a stranger";
    EXPECT_EQ(cls.state, CA_CONNECTING);
    // The right challenge with an unexpected protocol isn't refused: the client moves on and
    // switches to legacy mode.
    EXPECT_EQ(server.Oob("challengeResponse 9 " + ours + " 70"),
              "^3Warning: Server reports protocol version 70, we have 71. Trying legacy protocol 68.\n");
    EXPECT_EQ(cls.state, CA_CHALLENGING);
    EXPECT_EQ(clc.legacy, 1);

    // Starts over, so the remaining checks run on a protocol 71 handshake instead of the legacy
    // one just entered.
    Command("disconnect");
    Command("connect 127.0.0.1:27999");
    Frames(1);
    server.Oob("challengeResponse 9 " + std::to_string(clc.challenge) + " 71");
    ASSERT_EQ(cls.state, CA_CHALLENGING);
    // The challenge 9 is the right one here, so only the sender's address can be the reason for
    // the refusal.
    EXPECT_EQ(server.Oob("connectResponse 9", &stranger), "connectResponse from wrong address. Ignored.\n");
    EXPECT_EQ(server.Oob("connectResponse"), "Bad connectResponse received. Ignored.\n");
    EXPECT_EQ(server.Oob("connectResponse 10"), "ConnectResponse with bad challenge received. Ignored.\n");
    EXPECT_EQ(cls.state, CA_CHALLENGING);
    EXPECT_EQ(server.Oob("connectResponse 9"), "");
    EXPECT_EQ(cls.state, CA_CONNECTED);
    // The same packet was accepted a moment ago; now that the state is CA_CONNECTED it counts as a
    // duplicate.
    EXPECT_EQ(server.Oob("connectResponse 9"), "Dup connect received. Ignored.\n");
    // print and echo only from the server
    EXPECT_EQ(server.Oob("print\nhello\n", &stranger), "");
    EXPECT_EQ(server.Oob("print\nhello\n"), "hello\n");
    EXPECT_STREQ(clc.serverMessage, "hello\n");
}

TEST(Connect, LegacyServerGetsProtocol68AndTheConnectFollowsAtOnce) {
    ResetNet();
    FakeServer server;
    Command("connect 127.0.0.1:27999");
    Frames(1);
    TakeSent();
    server.Oob("challengeResponse 9 " + std::to_string(clc.challenge + 7));   // no protocol: legacy, any challenge
    ASSERT_EQ(cls.state, CA_CHALLENGING);
    // Only 1 ms passes, far less than the 3000 ms resend interval, so a packet here proves that
    // the connect doesn't wait for it.
    Frames(1, 1);
    std::vector<SentPacket> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    std::string text = DecompressedConnect(sent[0]);
    EXPECT_NE(text.find("\\protocol\\68"), std::string::npos) << text;
    EXPECT_NE(text.find("\\challenge\\9"), std::string::npos) << text;
    EXPECT_NE(text.find("\\client\\Vorn_mulk2019"), std::string::npos) << text;
}

TEST(Connect, LongUserinfoDropsTheExtraKeysThenFollowsWhole) {
    ResetNet();
    for (const char *name : {"xp_name", "xp_country", "cl_pad"})
        Cvar_Get(name, "", CVAR_USERINFO);
    Cvar_Set("xp_name", "longname");
    Cvar_Set("xp_country", "nowhere");
    // Pads the userinfo towards 950 characters: with 300 already in use, cl_pad gets 650. The two
    // xp_ values are set first so that their length is counted. The assertion below makes sure
    // that the string really is long enough to force the keys out.
    Cvar_Set("cl_pad", std::string(950 - (int)strlen(Cvar_InfoString(CVAR_USERINFO, nullptr)), 'p').c_str());
    ASSERT_GE(strlen(Cvar_InfoString(CVAR_USERINFO, nullptr)), 948u);
    FakeServer server;
    server.Handshake();
    std::string connect;
    // The handshake also sends other packets, so the connect is picked out by its plain first
    // word, after the four marker bytes. The size check comes first and keeps memcmp inside the
    // packet.
    for (const SentPacket &p : TakeSent())
        if (p.data.size() > 12 && !memcmp(p.data.data() + 4, "connect", 7))
            connect = DecompressedConnect(p);
    ASSERT_FALSE(connect.empty());
    EXPECT_EQ(connect.find("xp_name"), std::string::npos) << connect;
    EXPECT_EQ(connect.find("xp_country"), std::string::npos);
    server.SendGamestate("cltest");   // a paused client sends no userinfo: the snapshot unpauses
    server.SendSnapshot(1000, 0, 0);
    Frames(1);
    bool whole = false;
    // Looks through the commands that the server hasn't acknowledged yet. Sequence numbers keep
    // growing while the ring has 64 slots, so number 65 is found in slot 1.
    for (int i = clc.reliableAcknowledge + 1; i <= clc.reliableSequence; i++)
        whole = whole || (strstr(clc.reliableCommands[i & 63], "userinfo") && strstr(clc.reliableCommands[i & 63], "xp_name"));
    EXPECT_TRUE(whole) << "the whole userinfo follows as a reliable command";
    // Cvars outlive the test; left filled, these would lengthen the userinfo of later connections.
    for (const char *name : {"xp_name", "xp_country", "cl_pad"})
        Cvar_Set(name, "");
}

TEST(Connect, ReliableRingKeepsOneSlotForDisconnect) {
    ResetNet();
    FakeServer server;
    server.Handshake();
    ASSERT_EQ(cls.state, CA_CONNECTED);
    // Makes the ring count as empty, so the loop below starts from zero pending commands whatever
    // the handshake queued.
    clc.reliableAcknowledge = clc.reliableSequence;
    bool dropped = false;
    for (int i = 0; i < MAX_RELIABLE_COMMANDS && !dropped; i++)
        dropped = RaisesDrop([] { CL_QueueReliableCommandExt("say x", 0); });
    ASSERT_FALSE(dropped);
    EXPECT_FALSE(RaisesDrop([] { CL_QueueReliableCommandExt("disconnect", 1); })) << "disconnect still fits";
    // Takes the disconnect back, so that the ring is again filled by ordinary commands alone and
    // "say y" meets the ordinary limit.
    clc.reliableSequence--;
    // Emptied first, so the text compared below can only come from this drop.
    Cvar_Set("com_errorMessage", "");
    EXPECT_TRUE(RaisesDrop([] { CL_QueueReliableCommandExt("say y", 0); }));
    EXPECT_STREQ(Cvar_StringValue("com_errorMessage"), "Client command overflow");
}

TEST(Connect, CmdForwardsExceptUserinfo) {
    ResetNet();
    EXPECT_EQ(Command("cmd say hi"), "Not connected to a server.\n");
    // Fakes a live connection without a handshake; the command only needs the state and an address
    // type. Both are wiped at the end so that the next test doesn't inherit them.
    cls.state = CA_ACTIVE;
    clc.serverAddress.type = NA_IP;
    int before = clc.reliableSequence;
    Command("cmd userinfo \\name\\x");
    // An unchanged sequence shows that nothing was queued, which the ring's contents alone
    // wouldn't prove.
    EXPECT_EQ(clc.reliableSequence, before);
    Command("cmd say hi");
    EXPECT_STREQ(clc.reliableCommands[clc.reliableSequence & 63], "say hi");
    cls.state = CA_DISCONNECTED;
    memset(&clc, 0, sizeof(clc));
}

TEST(Connect, RemoteConsole) {
    ResetNet();
    Cvar_Set("rconAddress", "127.0.0.1:27999");
    Cvar_Set("rconPassword", "");
    EXPECT_EQ(Command("rcon status"), "You must set 'rconpassword' before\nissuing an rcon command.\n");
    // This password holds a quote character, so the command must send nothing and must not show
    // the password in its refusal.
    Cvar_Set("rconPassword", "se\"cret");
    std::string refusal = Command("rcon status");
    EXPECT_EQ(refusal.find("se\"cret"), std::string::npos) << "the password is never printed";
    EXPECT_TRUE(TakeSent().empty()) << "a quote cannot be sent inside the quoted form";
    struct Row {
        const char *password, *wire;
    } rows[] = {{"secret", "rcon secret status"}, {"two words", "rcon \"two words\" status"}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.password);
        Cvar_Set("rconPassword", r.password);
        EXPECT_EQ(Command("rcon status"), "");
        std::vector<SentPacket> sent = TakeSent();
        ASSERT_EQ(sent.size(), 1u);
        // The packet includes the terminating zero byte. It is appended as a one-character string
        // because adding the literal "\0" would append nothing.
        EXPECT_EQ(SentText(sent[0]), std::string(r.wire) + std::string(1, '\0'));
    }
    Cvar_Set("rconPassword", "");
    Cvar_Set("rconAddress", "");
}

TEST(Connect, SilentServerTimesOutOnTheSixthFrame) {
    ResetNet();
    FakeServer server;
    server.Handshake();
    ASSERT_EQ(cls.state, CA_CONNECTED);
    Cvar_Set("cl_timeout", "5");
    // One long frame passes the 5 second limit and is the first late frame. The four short ones
    // make it five, which still doesn't disconnect; the next is the sixth.
    Frames(1, 5001);
    for (int i = 0; i < 4; i++)
        Frames(1, 1);
    EXPECT_EQ(cls.state, CA_CONNECTED) << "five frames past the limit";
    Frames(1, 1);
    EXPECT_EQ(cls.state, CA_DISCONNECTED);
    EXPECT_STREQ(Cvar_StringValue("com_errorMessage"), "Server connection timed out.");
    // Puts back a long limit so that later tests don't time out.
    Cvar_Set("cl_timeout", "200");
}

// The acknowledgement of the server is kept within the client's own count both ways.
TEST(Connect, ReliableAcknowledgeIsClamped) {
    ResetNet();
    FakeServer server;
    server.Handshake();
    int sequence = clc.reliableSequence;
    struct Row {
        const char *id;
        int         ack, expected;
    } rows[] = {
        {"in-range", sequence, sequence},
        {"ahead", sequence + 50, sequence},
        {"far-behind", sequence - 65, sequence},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.id);
        server.reliableAck = r.ack;
        // The message body stays empty, since only the acknowledgement set above matters here.
        server.Send([](msg_t *) {});
        EXPECT_EQ(clc.reliableAcknowledge, r.expected);
    }
}

// Packets as the server's side reads them: acknowledgements, reliable commands and the
// keyed user commands, repeated by cl_packetdup so that a lost packet loses nothing.
TEST(Connect, ClientPacketsDecodeThroughPacketLoss) {
    // The empty protocol stands for a server that names none in its challenge reply, which puts
    // the client in legacy mode.
    for (const char *protocol : {"71", ""}) {
        SCOPED_TRACE(protocol[0] ? "current" : "legacy");
        ResetNet();
        FakeServer server;
        server.Handshake(protocol);
        ASSERT_EQ(cls.state, CA_CONNECTED);
        server.SendGamestate("cltest");
        ASSERT_EQ(cls.state, CA_PRIMED);
        server.SendSnapshot(1000, 0, 2);
        Frames(1);
        ASSERT_EQ(cls.state, CA_ACTIVE);
        Cvar_Set("cl_packetdup", "1");
        Command("cmd say hello");
        // Drops what was sent before the loop. "say hello" isn't acknowledged, so it must still
        // appear in the first packet that the loop decodes.
        TakeSent();
        std::vector<UserCommand> built;
        std::vector<DecodedClientMessage> got;
        int key = 0;
        for (int frame = 0; frame < 12; frame++) {
            Frames(1);
            // Keeps the newest command as the client built it, also for frames whose packet is
            // lost, to compare with what arrives.
            built.push_back(cl.cmds[cl.cmdNumber & CMD_MASK]);
            // User commands are encoded with a key that both ends derive from the checksum feed,
            // the last server message and the last server command. It is worked out again in each
            // frame from the client's current values, before that frame's packets are decoded.
            key = clc.checksumFeed ^ clc.serverMessageSequence ^
                  MSG_HashKey(clc.serverCommands[clc.serverCommandSequence & 63], 32);
            std::vector<SentPacket> sent = TakeSent();
            // Loses the packets of frames 1, 4, 7 and 10. No two losses are adjacent, so with
            // cl_packetdup at 1 the next packet repeats the lost command: frame 2 brings that of
            // frame 1. The last frame, 11, gets through, so the final command has no need of a
            // repeat.
            if (frame % 3 == 1)
                continue;   // lost on the way
            for (DecodedClientMessage &m : server.ClientMessages(sent, key))
                got.push_back(m);
        }
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0].serverId, 77);
        EXPECT_EQ(got[0].messageAck, clc.serverMessageSequence);
        EXPECT_TRUE(got[0].endSeen);
        ASSERT_FALSE(got[0].commands.empty());
        EXPECT_EQ(got[0].commands.back(), "say hello");
        // Every built command arrived in some packet, field by field.
        for (size_t i = 0; i < built.size(); i++) {
            bool found = false;
            // Repeats make the same command arrive more than once, so one match anywhere is enough
            // and order isn't checked.
            for (const DecodedClientMessage &m : got)
                for (const UserCommand &c : m.userCommands)
                    found = found || !memcmp(&c, &built[i], sizeof(c));
            EXPECT_TRUE(found) << "command " << i;
        }
        Cvar_Set("cl_packetdup", "1");
    }
}

}  // namespace
