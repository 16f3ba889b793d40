// The handshake through the packet seam: a probe asks for a challenge and sends a
// Huffman-coded "connect"; every refusal comes back as its text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/sys.h"
#include "platform/posix/sys_host.h"
#include "server_fixture.h"

namespace {

// Holds a copy of the bytes, so a recorded packet outlives the sender's buffer.
struct Packet {
    NetAddress address;
    std::string bytes;
};
// Shared by the recorder and the helpers. Whoever wants the packets of one step clears it first,
// otherwise older ones would be counted too.
std::vector<Packet> sent;

const std::string OOB("\xff\xff\xff\xff", 4);

NetAddress Address(uint8_t d, int port = 27960) {
    NetAddress n = {};
    n.type = NA_IP;
    n.ip[0] = 198, n.ip[1] = 18, n.ip[2] = 7, n.ip[3] = d;
    // The port is kept in network order, so 27960 (0x6D38) lies in memory as the bytes 6D 38.
    n.port = (uint16_t)BigShort((short)port);
    return n;
}

void Record(const NetAddress *to, const void *data, int length) {
    sent.push_back({*to, std::string((const char *)data, (size_t)length)});
}

// Replies to one request: the text after the out-of-band marker of each.
std::vector<std::string> Request(const NetAddress &from, const std::string &text, bool compressed = false) {
    // In the compressed case this plain packet is replaced below by the one the coder sends out.
    // That one is caught by the same recorder, so a Seam must be alive when this is called.
    std::string bytes = OOB + text;
    if (compressed) {
        // The engine's own coder makes the packet a client would send.
        sent.clear();
        NET_OutOfBandCompress(NS_CLIENT, &from, (const uint8_t *)text.data(), (int)text.size());
        EXPECT_EQ(sent.size(), 1u);
        bytes = sent.back().bytes;
    }
    // The coder's own packet may still be in the list, and without this it would be taken for a
    // reply.
    sent.clear();
    Sys_HostDeliverPacket(&from, bytes.data(), (int)bytes.size());
    std::vector<std::string> replies;
    for (const Packet &p : sent) {
        // A reply must go back to the address and port that asked, so this check covers each
        // request made through the helper.
        EXPECT_TRUE(NET_CompareAdr(&p.address, &from));
        replies.push_back(p.bytes.substr(4));
    }
    return replies;
}

// Asks for a challenge and returns the server's number. The 1234 sent along has to come back
// unchanged, which ties the answer to this request.
int Challenge(const NetAddress &from) {
    std::vector<std::string> r = Request(from, "getchallenge 1234");
    EXPECT_EQ(r.size(), 1u);
    // EXPECT_EQ does not leave the function when it fails, so this keeps r[0] from being read on
    // an empty list.
    if (r.empty())
        return 0;
    int challenge = 0, echoed = 0, protocol = 0;
    EXPECT_EQ(sscanf(r[0].c_str(), "challengeResponse %d %d %d", &challenge, &echoed, &protocol), 3) << r[0];
    EXPECT_EQ(echoed, 1234);
    EXPECT_EQ(protocol, 71);
    return challenge;
}

// Sends the userinfo in quotes as one argument and returns the first reply. Silence becomes a text
// of its own, so that a comparison fails with a readable message.
std::string Connect(const NetAddress &from, const std::string &userinfo) {
    std::vector<std::string> r = Request(from, "connect \"" + userinfo + "\"", true);
    return r.empty() ? std::string("(nothing)") : r[0];
}

// Holds the driven clock, the packet recorder and a running level for the length of a scope.
// Request and the helpers built on it need one to exist.
struct Seam {
    Seam() {
        // The static start grows with each Seam, so the clock does not jump back between tests or
        // cases in one process. The first Seam runs from 50100000, the next from 50200000.
        static int now = 50000000;
        now += 100000;
        Sys_HostDriveClock(now);
        Sys_HostRecordPackets(Record);
        StartLevel(VM_MODE_NATIVE);
    }
    ~Seam() {
        // The level stops while the recorder and the driven clock are still in place, so packets
        // sent during the shutdown go to the recorder.
        StopLevel();
        Sys_HostRecordPackets(nullptr);
        Sys_HostReleaseClock();
    }
};

// Slots below CS_CONNECTED are passed over, so null is the expected result after a refusal. The
// comparison includes the port.
ServerClient *SlotOf(const NetAddress &from) {
    for (int i = 0; i < svs.numClients; i++)
        if (svs.clients[i].state >= CS_CONNECTED && NET_CompareAdr(&svs.clients[i].netchan.remoteAddress, &from))
            return &svs.clients[i];
    return nullptr;
}

// The competition rules hold sv_maxclients at 1: one probe fills the server.
TEST(Connect, BothProtocolsGetASlotAndTheirChannel) {
    ServerTestStart();
    struct Case {
        int protocol;
        bool legacy, longCommands;
    } cases[] = {{71, false, true}, {68, true, false}};
    uint8_t host = 1;
    for (const Case &c : cases) {
        // A new Seam for each protocol gives an empty server again, which the single slot
        // requires.
        Seam seam;
        NetAddress from = Address(host++);
        int challenge = Challenge(from);
        std::string userinfo = "\\name\\probe\\client\\probe 1\\yport\\4321\\protocol\\" +
                               std::to_string(c.protocol) + "\\challenge\\" + std::to_string(challenge);
        // The reply repeats the challenge, so the client can tell which attempt was accepted.
        EXPECT_EQ(Connect(from, userinfo), "connectResponse " + std::to_string(challenge));
        ServerClient *cl = SlotOf(from);
        ASSERT_NE(cl, nullptr);
        EXPECT_EQ(cl->state, CS_CONNECTED);
        EXPECT_EQ(cl->legacyProtocol != 0, c.legacy);
        EXPECT_EQ(cl->netchan.compat, c.legacy);
        EXPECT_EQ(cl->acceptsLongCommands != 0, c.longCommands);
        EXPECT_EQ(cl->netchan.yport, 4321);
        EXPECT_EQ(cl->awaitingFirstMessage, 1);
        EXPECT_EQ(cl->gamestateMessageNum, -1);
        // The handshake's keys leave; the address arrives.
        EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "challenge"), "");
        EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "client"), "");
        EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "ip"), NET_AdrToString(&from));

        // The second prober has a correct challenge and protocol, so the occupied slot is what
        // remains as the ground for its refusal.
        NetAddress other = Address(host++);
        Sys_HostAdvanceClock(250);
        EXPECT_EQ(Connect(other, "\\protocol\\71\\yport\\5\\challenge\\" + std::to_string(Challenge(other))),
                  "print\nServer is full.\n");
    }
}

TEST(Connect, EveryRefusalReachesTheSender) {
    ServerTestStart();
    Seam seam;
    // Each row leaves out or spoils one item. An empty challenge value counts as missing, and the
    // older protocol 68 needs a yport just as 71 does.
    struct Case {
        const char *userinfo;   // %c: the right challenge
        const char *reply;
    } cases[] = {
        {"\\protocol\\71\\yport\\1", "print\nMissing challenge in userinfo.\n"},
        {"\\challenge\\\\protocol\\71\\yport\\1", "print\nMissing challenge in userinfo.\n"},
        {"\\challenge\\12345\\protocol\\71\\yport\\1", "print\nIncorrect challenge, please reconnect.\n"},
        {"\\challenge\\%c\\yport\\1", "print\nMissing protocol in userinfo.\n"},
        {"\\challenge\\%c\\protocol\\71", "print\nMissing yport in userinfo.\n"},
        {"\\challenge\\%c\\protocol\\68", "print\nMissing yport in userinfo.\n"},
        {"\\challenge\\%c\\protocol\\70\\yport\\1", "print\nServer uses protocol version 71 (yours is 70).\n"},
        {"\\challenge\\%c\\protocol\\72\\yport\\1", "print\nServer uses protocol version 71 (yours is 72).\n"},
        {"\\challenge\\%c\\protocol\\71\\yport\\1\\refuse\\1", "print\nyagame refuses this client\n"},
    };
    uint8_t host = 20;
    for (const Case &c : cases) {
        Sys_HostAdvanceClock(250);   // past the shared reply bucket
        // A fresh address for each row keeps one attempt from being judged by what an earlier one
        // left behind.
        NetAddress from = Address(host++);
        std::string userinfo = c.userinfo;
        // The challenge is known only once the server has given it to this address, so it is put
        // in here. Rows without the mark send their text unchanged.
        size_t mark = userinfo.find("%c");
        if (mark != std::string::npos)
            userinfo.replace(mark, 2, std::to_string(Challenge(from)));
        std::string reply = Connect(from, userinfo);
        EXPECT_EQ(reply, c.reply) << c.userinfo;
        EXPECT_EQ(SlotOf(from), nullptr) << c.userinfo;
    }
}

// Time is cut into slots of 16384 ms, and a challenge holds through its own slot and the next.
// Asked at 81919, the end of slot 4, it works until 98303. Asked one millisecond later, at the
// start of slot 5, it works until 114687.
TEST(Connect, AChallengeLastsUntilTheEndOfTheNextSlot) {
    ServerTestStart();
    struct Case {
        int askedAt, connectAt;
        bool valid;
    } cases[] = {
        {16384 * 4 + 16383, 16384 * 5 + 16383, true},   // last millisecond of a slot, end of the next
        {16384 * 4 + 16383, 16384 * 6, false},
        {16384 * 5, 16384 * 5, true},                   // bit 31 set: the odd slot
        {16384 * 5, 16384 * 6 + 16383, true},
        {16384 * 5, 16384 * 7, false},
    };
    uint8_t host = 60;
    for (const Case &c : cases) {
        Seam seam;
        // svs.time is set by hand to land exactly on slot edges. The old value goes back before
        // the Seam stops the level.
        int saved = svs.time;
        NetAddress from = Address(host++);
        svs.time = c.askedAt;
        int challenge = Challenge(from);
        // Bit 31 of the challenge carries the parity of its time slot: 81919 >> 14 is 4 and gives
        // 0, while 81920 >> 14 is 5 and gives 1. The cast to unsigned keeps the shift from
        // spreading the sign bit.
        EXPECT_EQ((unsigned)challenge >> 31, (unsigned)(c.askedAt >> 14) & 1u);
        svs.time = c.connectAt;
        std::string reply =
            Connect(from, "\\protocol\\71\\yport\\9\\challenge\\" + std::to_string(challenge));
        EXPECT_EQ(reply, c.valid ? "connectResponse " + std::to_string(challenge)
                                 : std::string("print\nIncorrect challenge, please reconnect.\n"))
            << c.askedAt << " " << c.connectAt;
        svs.time = saved;
    }
}

// Follows one client through its waiting time, a reconnect into the same slot, the limit per
// address and a refused return. The steps build on each other, because the slot and svs.time carry
// over.
TEST(Connect, AReconnectWaitsAndThenReusesTheSlot) {
    ServerTestStart();
    Seam seam;
    NetAddress from = Address(90);
    std::string userinfo = "\\name\\again\\protocol\\71\\yport\\77\\challenge\\" + std::to_string(Challenge(from));
    ASSERT_EQ(Connect(from, userinfo).compare(0, 16, "connectResponse "), 0);
    ServerClient *first = SlotOf(from);
    ASSERT_NE(first, nullptr);
    // The remaining wait is rounded up to whole seconds: after 1999 ms, 1001 ms are left and 2
    // seconds are shown, while after 2001 ms, 999 ms are left and 1 second is shown. A single
    // second drops the plural.
    struct Case {
        int after;
        const char *reply;
    } cases[] = {
        {0, "print\nReconnecting, please wait 3 seconds.\n"},
        {1999, "print\nReconnecting, please wait 2 seconds.\n"},
        {2001, "print\nReconnecting, please wait 1 second.\n"},
        {2999, "print\nReconnecting, please wait 1 second.\n"},
    };
    int start = svs.time;
    for (const Case &c : cases) {
        Sys_HostAdvanceClock(250);
        // The time is set from the fixed start and not added up, so each row stands for its own
        // distance from the first connection.
        svs.time = start + c.after;
        EXPECT_EQ(Connect(from, userinfo), c.reply) << c.after;
    }
    // Exactly 3000 ms is enough, so the limit itself already belongs to the allowed side.
    svs.time = start + 3000;
    Sys_HostAdvanceClock(250);
    {
        PrintCapture capture;
        EXPECT_EQ(Connect(from, userinfo).compare(0, 16, "connectResponse "), 0);
        EXPECT_EQ(SlotOf(from), first);
        // The module sees a first connect again with no disconnect before it, although the slot
        // was in use.
        EXPECT_NE(capture.text().find("yagame: connect 0 first 1 bot 0\n"), std::string::npos);
        EXPECT_EQ(capture.text().find("yagame: disconnect"), std::string::npos) << capture.text();
    }

    // Connections per address count once they have spoken.
    Cvar_Set("sv_maxclientsPerIP", "1");
    // Same address with another port: this is a different client to SlotOf, but it counts toward
    // the same address limit.
    NetAddress otherPort = Address(90, 27961);
    // While the first client has yet to speak it is not counted, so the request gets as far as the
    // full server. Once it has spoken, its one connection reaches the limit of 1 and that refusal
    // comes first.
    for (int spoken : {0, 1}) {
        first->awaitingFirstMessage = !spoken;
        Sys_HostAdvanceClock(250);
        EXPECT_EQ(Connect(otherPort, "\\protocol\\71\\yport\\78\\challenge\\" + std::to_string(Challenge(otherPort))),
                  spoken ? "print\nToo many connections.\n" : "print\nServer is full.\n");
    }
    Cvar_Set("sv_maxclientsPerIP", "3");

    // Refused on its way back in: the module lets go of the old client.
    first->awaitingFirstMessage = 0;
    // Passes the reconnect wait, otherwise the request would end there and not reach the module.
    svs.time += 3000;
    Sys_HostAdvanceClock(250);
    PrintCapture capture;
    EXPECT_EQ(Connect(from, userinfo + "\\refuse\\1"), "print\nyagame refuses this client\n");
    EXPECT_NE(capture.text().find("yagame: disconnect 0\n"), std::string::npos) << capture.text();
    EXPECT_EQ(first->state, CS_FREE);
}

}  // namespace

namespace {

// Exclusive or with a key stream that depends only on the arguments undoes itself when run twice.
// The lengths 4 and 5 mark the edge: with 4 nothing changes, with 5 a single byte does.
TEST(ServerChannel, TheLegacyEncodingIsItsOwnInverseAndSparesTheHeader) {
    struct Case {
        const char *text;
        int length;
    } cases[] = {{"say hello", 40}, {"", 40}, {"100% \x80\xff", 40}, {"x", 4}, {"x", 5}};
    for (const Case &c : cases) {
        char slot[MAX_STRING_CHARS] = {};
        strcpy(slot, c.text);
        uint8_t bytes[64], original[64];
        for (int i = 0; i < 64; i++)
            bytes[i] = original[i] = (uint8_t)(i * 37 + 11);
        msg_t msg;
        MSG_Init(&msg, bytes, sizeof(bytes));
        msg.cursize = c.length;
        SV_Netchan_EncodePayload(1234567, 42, &msg, slot);
        EXPECT_EQ(memcmp(bytes, original, 4), 0) << c.text;
        EXPECT_EQ(memcmp(bytes + 4, original + 4, (size_t)c.length - 4) != 0, c.length > 4) << c.text;
        // Bytes beyond cursize must stay as they were, even though the buffer has room for 64.
        EXPECT_EQ(memcmp(bytes + c.length, original + c.length, (size_t)(64 - c.length)), 0);
        SV_Netchan_EncodePayload(1234567, 42, &msg, slot);
        EXPECT_EQ(memcmp(bytes, original, sizeof(bytes)), 0) << c.text;
    }
    // '%' and characters of 128 and more key as '.'.
    uint8_t a[16] = {}, b[16] = {};
    msg_t ma, mb;
    MSG_Init(&ma, a, sizeof(a));
    MSG_Init(&mb, b, sizeof(b));
    // Both buffers hold zeros, so after encoding they contain the bare key stream, and equal
    // buffers mean that both texts produced the same keys.
    ma.cursize = mb.cursize = 16;
    char dots[MAX_STRING_CHARS] = "...", odd[MAX_STRING_CHARS] = "%\x80\xfe";
    SV_Netchan_EncodePayload(7, 9, &ma, dots);
    SV_Netchan_EncodePayload(7, 9, &mb, odd);
    EXPECT_EQ(memcmp(a, b, sizeof(a)), 0);
}

TEST(ServerChannel, SequencedPacketsFindTheirSlotOnce) {
    ServerTestStart();
    Seam seam;
    NetAddress from = Address(120);
    int challenge = Challenge(from);
    ASSERT_EQ(Connect(from, "\\protocol\\71\\yport\\555\\challenge\\" + std::to_string(challenge)),
              "connectResponse " + std::to_string(challenge));
    ServerClient *cl = SlotOf(from);
    ASSERT_NE(cl, nullptr);

    NetAddress server = Address(1, 27960);
    NetChannel probe;
    // The probe must carry the yport and challenge from the handshake, as its packets have to
    // match the slot set up by Connect.
    Netchan_Setup(NS_CLIENT, &probe, &server, 555, challenge, false);
    // Each call transmits on the same channel and so uses up a sequence number. A new packet is
    // therefore newer than those before it, and a replay needs the stored bytes of an earlier one.
    auto Packet = [&](const char *payload) {
        sent.clear();
        Netchan_Transmit(&probe, (int)strlen(payload), (const uint8_t *)payload);
        EXPECT_EQ(sent.size(), 1u);
        return sent.back().bytes;
    };
    auto Deliver = [&](const NetAddress &sender, const std::string &bytes) {
        PrintCapture capture;
        Sys_HostDeliverPacket(&sender, bytes.data(), (int)bytes.size());
        return capture.text();
    };
    std::string first = Packet("first message");
    // The clock moves before the delivery so that a new lastPacketTime can be told from the old
    // one.
    svs.time += 100;
    Deliver(from, first);
    EXPECT_EQ(cl->lastPacketTime, svs.time);
    // A replay is refused by the channel and does not count as a sign of life.
    svs.time += 100;
    Deliver(from, first);
    EXPECT_EQ(cl->lastPacketTime, svs.time - 100);
    // Another address with the same port value is not this client.
    Deliver(Address(121), Packet("someone else"));
    EXPECT_EQ(cl->lastPacketTime, svs.time - 100);
    // A translated port is adopted.
    NetAddress moved = Address(120, 30000);
    EXPECT_NE(Deliver(moved, Packet("moved")).find("SV_PacketEvent: fixing up a translated port\n"),
              std::string::npos);
    EXPECT_TRUE(NET_CompareAdr(&cl->netchan.remoteAddress, &moved));
    EXPECT_EQ(cl->lastPacketTime, svs.time);
}

TEST(ServerChannel, MessagesWaitBehindFragmentsInABoundedQueue) {
    ServerTestStart();
    Seam seam;
    NetAddress from = Address(130);
    int challenge = Challenge(from);
    ASSERT_EQ(Connect(from, "\\protocol\\71\\yport\\556\\challenge\\" + std::to_string(challenge)),
              "connectResponse " + std::to_string(challenge));
    ServerClient *cl = SlotOf(from);
    ASSERT_NE(cl, nullptr);
    // The baseline for the zone memory. Both halves of the test must come back to exactly this
    // number, which shows that queued messages are released.
    int before = Z_UsedBytes(0);
    // With fragments marked as unsent, a new message cannot go out and has to wait in the queue.
    cl->netchan.unsentFragments = true;
    static uint8_t buffer[MAX_MSGLEN];
    for (int i = 0; i < 100; i++) {
        msg_t msg;
        MSG_Init(&msg, buffer, sizeof(buffer));
        MSG_WriteLong(&msg, i);
        SV_Netchan_Transmit(cl, &msg);
    }
    int queued = 0;
    // The second condition ends the loop should the queue fail to shrink, so a failure shows as a
    // wrong count and not as a hang.
    for (int i = 0; cl->outgoingQueue && i < 200; i++) {
        // Clearing the mark makes SendPending take the next queued message instead of carrying on
        // with fragments that do not exist.
        cl->netchan.unsentFragments = false;
        sent.clear();
        EXPECT_GE(SV_Netchan_SendPending(cl), 0);
        queued++;
        cl->netchan.unsentFragments = false;
    }
    // Of the 100 messages handed over, 64 are still there to be sent, which is the bound of the
    // queue.
    EXPECT_EQ(queued, 64);
    EXPECT_EQ(SV_Netchan_SendPending(cl), -1);
    EXPECT_EQ(Z_UsedBytes(0), before);
    // Freeing the slot's queues takes what is still waiting.
    cl->netchan.unsentFragments = true;
    for (int i = 0; i < 10; i++) {
        msg_t msg;
        MSG_Init(&msg, buffer, sizeof(buffer));
        MSG_WriteLong(&msg, i);
        SV_Netchan_Transmit(cl, &msg);
    }
    EXPECT_GT(Z_UsedBytes(0), before);
    SV_FreeClientQueues(cl);
    // With the mark cleared, -1 can only mean that nothing is queued any more.
    cl->netchan.unsentFragments = false;
    EXPECT_EQ(SV_Netchan_SendPending(cl), -1);
    EXPECT_EQ(Z_UsedBytes(0), before);
}

}  // namespace

namespace {

// The client's half of the legacy encoding, written out here as the reference.
void ClientEncode(uint8_t *data, int from, int to, int key, const char *text) {
    // The index walks through the text and starts again at its first character when it meets the
    // terminator. The text needs at least one character.
    int index = 0;
    for (int i = from; i < to; i++) {
        // The explicit signed type makes characters of 128 and more negative on platforms where
        // plain char is unsigned, which the test for '.' below depends on.
        signed char c = (signed char)text[index];
        if (c) {
            index++;
        } else {
            c = (signed char)text[0];
            index = 1;
        }
        if (c < 0 || c == '%')
            c = '.';
        // The key rolls on from byte to byte, and at odd positions the character is shifted left
        // by one. With "cs" from position 12, 'c' enters as 0x63 and 's' at 13 as 0xE6, so an odd
        // offset between the two sides would give other keys.
        key = (key ^ ((uint8_t)c << (i & 1))) & 255;
        data[i] ^= (uint8_t)key;
    }
}

TEST(ServerChannel, ALegacyClientsPayloadIsDecodedWithTheAcknowledgedCommand) {
    ServerTestStart();
    Seam seam;
    NetAddress from = Address(140);
    int challenge = Challenge(from);
    ASSERT_EQ(Connect(from, "\\protocol\\68\\yport\\557\\challenge\\" + std::to_string(challenge)),
              "connectResponse " + std::to_string(challenge));
    ServerClient *cl = SlotOf(from);
    ASSERT_NE(cl, nullptr);
    // Both sides must use the same text as key, so the server's copy of command 5 is set to what
    // the client encodes with. The '%' in it also exercises the replacement by '.'.
    strcpy(cl->reliableCommands[5 & (MAX_RELIABLE_COMMANDS - 1)], "cs 3 \"100% sure\"");

    static uint8_t payload[256];
    msg_t msg;
    MSG_Init(&msg, payload, sizeof(payload));
    MSG_WriteLong(&msg, 777);   // server identifier
    MSG_WriteLong(&msg, 12);    // message acknowledge
    MSG_WriteLong(&msg, 5);     // reliable acknowledge
    MSG_WriteString(&msg, "userinfo \\name\\legacy");
    // Copied before the encoding below overwrites the payload in place.
    std::string plain((const char *)payload, (size_t)msg.cursize);

    // The channel header of a legacy client is 6 bytes, so positions keep their parity.
    ClientEncode(payload, 12, msg.cursize, (777 ^ 12 ^ challenge) & 255, "cs 3 \"100% sure\"");
    NetAddress server = Address(1);
    NetChannel probe;
    Netchan_Setup(NS_CLIENT, &probe, &server, 557, challenge, true);
    sent.clear();
    Netchan_Transmit(&probe, msg.cursize, payload);
    ASSERT_EQ(sent.size(), 1u);
    std::string packet = sent[0].bytes;

    static uint8_t received[MAX_MSGLEN];
    msg_t in;
    MSG_Init(&in, received, sizeof(received));
    memcpy(received, packet.data(), packet.size());
    in.cursize = (int)packet.size();
    ASSERT_EQ(SV_Netchan_Receive(cl, &in), 1);
    // Reading is left just behind the channel header, so the comparison below covers the three
    // clear numbers as well as the decoded text.
    EXPECT_EQ(in.readcount, 6);
    EXPECT_EQ(std::string((const char *)received + in.readcount, (size_t)(in.cursize - in.readcount)), plain);
}

}  // namespace
