// The channel over the loopback rings: the fragment pattern, reassembly, the
// drop and out-of-order lines, checksums and port values, malformed fragments,
// the rings' limits, and the delay queue on a settable clock.
#include "net_test_support.h"

#include <vector>

extern int (*net_clock)(void);

namespace {

// Owns a copy of one datagram, so a test can hold it back, alter it or replay it after the receive
// buffer has been reused.
struct Packet {
    std::vector<uint8_t> bytes;
};

// Holds both ends of one connection. They are set up with the same port value and the same
// checksum input, so each accepts what the other sends. A test sends on one channel, takes the raw
// packets out of the ring and feeds them to the other by hand, which lets it lose, repeat or
// damage any of them.
struct NetchanTest : ::testing::Test {
    NetAddress loop{};
    NetChannel *client = new NetChannel;
    NetChannel *server = new NetChannel;
    // Shared by DrainLoopback, Take and Process. Each use overwrites it, so results are copied out
    // before the next call.
    uint8_t recvBuf[MAX_MSGLEN];

    void SetUp() override {
        // The core has to be up before cvars are set. The delays are zeroed so that packets reach
        // the rings at once.
        NetTest_InitCore();
        loop.type = NA_LOOPBACK;
        Cvar_Set("showdrop", "0");
        Cvar_Set("showpackets", "0");
        Cvar_Set("cl_packetdelay", "0");
        Cvar_Set("sv_packetdelay", "0");
        // The rings outlive a test, so packets left by an earlier one would otherwise be taken for
        // this one's.
        DrainLoopback();
        Netchan_Setup(NS_CLIENT, client, &loop, 0x1234, 0x5eed1, false);
        Netchan_Setup(NS_SERVER, server, &loop, 0x1234, 0x5eed1, false);
    }
    void TearDown() override {
        delete client;
        delete server;
    }
    void DrainLoopback() {
        msg_t msg;
        NetAddress from;
        for (NetSource s : {NS_CLIENT, NS_SERVER}) {
            MSG_Init(&msg, recvBuf, sizeof(recvBuf));
            // The packets are thrown away, so the message is not set up again between them. The
            // buffer is larger than a ring slot, so the loop ends only when the ring is empty.
            while (NET_GetLoopPacket(s, &from, &msg)) {
            }
        }
    }
    // Sends a whole message, fragments included, as the wrappers do.
    static void SendMessage(NetChannel *chan, const std::vector<uint8_t> &data) {
        // A long message leaves unsentFragments set until its last piece has gone; without the
        // loop the receiver could never complete it.
        Netchan_Transmit(chan, int(data.size()), data.data());
        while (chan->unsentFragments)
            Netchan_SendFragment(chan);
    }
    // Everything waiting for one side.
    std::vector<Packet> Take(NetSource sock) {
        std::vector<Packet> out;
        msg_t msg;
        NetAddress from;
        MSG_Init(&msg, recvBuf, sizeof(recvBuf));
        while (NET_GetLoopPacket(sock, &from, &msg)) {
            EXPECT_EQ(from.type, NA_LOOPBACK);
            out.push_back({ std::vector<uint8_t>(recvBuf, recvBuf + msg.cursize) });
            // Set up afresh for each packet, so no length or read position carries over from the
            // one before.
            MSG_Init(&msg, recvBuf, sizeof(recvBuf));
        }
        return out;
    }
    // Feeds one packet to a channel; returns the message when one completed.
    bool Process(NetChannel *chan, const Packet &p, std::vector<uint8_t> *message = nullptr, msg_t *out = nullptr) {
        msg_t msg;
        MSG_Init(&msg, recvBuf, sizeof(recvBuf));
        // Works on a copy because Netchan_Process can replace the contents with a reassembled
        // message; the caller's packet stays intact for a replay. The packet must fit in recvBuf.
        memcpy(recvBuf, p.bytes.data(), p.bytes.size());
        msg.cursize = int(p.bytes.size());
        if (!Netchan_Process(chan, &msg))
            return false;
        // Everything before readcount is header, so only the payload is returned.
        if (message)
            message->assign(recvBuf + msg.readcount, recvBuf + msg.cursize);
        // The copied msg_t still points into recvBuf, so its bytes last only until the next Take
        // or Process; its counters stay usable.
        if (out)
            *out = msg;
        return true;
    }
};

// Reads low byte first: 01 00 00 80 gives 0x80000001. The casts keep the top byte from being
// shifted into the sign bit of an int. The caller makes sure four bytes are there.
uint32_t Le32(const std::vector<uint8_t> &b, int at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
// The result is signed, as the fragment fields are: FF FF reads as -1, and the largest start used
// here, 15600, still fits.
int Le16(const std::vector<uint8_t> &b, int at) { return int16_t(b[at] | b[at + 1] << 8); }

// Takes one draw per byte, so the contents depend on the order of the calls as well as on the
// seed. A length of 0 gives an empty message.
std::vector<uint8_t> RandomMessage(std::mt19937 &rng, int n) {
    std::vector<uint8_t> m(static_cast<size_t>(n));
    for (uint8_t &c : m)
        c = uint8_t(rng());
    return m;
}

TEST_F(NetchanTest, FragmentPatternAndReassembly) {
    std::mt19937 rng(TestSeed());
    struct Case { int length; std::vector<int> fragments; };   // empty: one plain packet
    // A fragment shorter than 1300 bytes ends the message, so an exact multiple needs an empty one
    // at the end: 2600 goes out as 1300, 1300 and 0. For the same reason 1300 is already
    // fragmented while 1299 travels plain. The last case is 16380 bytes, twelve times 1300 plus
    // 780.
    const Case cases[] = {
        { 0, {} }, { 1299, {} }, { 1300, {1300, 0} }, { 2600, {1300, 1300, 0} }, { 2700, {1300, 1300, 100} },
        // The largest that fits a receive buffer together with the 4 sequence bytes.
        { MAX_MSGLEN - 4, {1300, 1300, 1300, 1300, 1300, 1300, 1300, 1300, 1300, 1300, 1300, 1300, 780} },
    };
    for (int dir = 0; dir < 2; dir++) {
        NetChannel *from = dir ? server : client, *to = dir ? client : server;
        NetSource toSock = dir ? NS_CLIENT : NS_SERVER;
        // Only the client side writes the port value; both carry the checksum.
        int header = 4 + (dir ? 0 : 2) + 4;
        // The header is 10 bytes from the client and 8 from the server; in a fragment the start
        // and length fields follow it. Channels are not reset between cases, so sequence numbers
        // run on.
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << (dir ? "server to client " : "client to server ") << c.length);
            // Read before sending: all fragments of a message share this number, and it advances
            // once for the whole message.
            int sequence = from->outgoingSequence;
            std::vector<uint8_t> data = RandomMessage(rng, c.length);
            SendMessage(from, data);
            EXPECT_EQ(from->outgoingSequence, sequence + 1);
            std::vector<Packet> packets = Take(toSock);
            size_t expectedPackets = c.fragments.empty() ? 1 : c.fragments.size();
            // Must stop the test on a mismatch, because the loop below indexes c.fragments by
            // packet number.
            ASSERT_EQ(packets.size(), expectedPackets);
            int offset = 0;
            for (size_t i = 0; i < packets.size(); i++) {
                const std::vector<uint8_t> &b = packets[i].bytes;
                uint32_t seq = Le32(b, 0);
                // The top bit of the sequence word marks a fragment; the lower 31 bits are the
                // number itself.
                EXPECT_EQ(seq & 0x7fffffffu, uint32_t(sequence));
                if (c.fragments.empty()) {
                    EXPECT_EQ(seq & 0x80000000u, 0u);
                    EXPECT_EQ(int(b.size()), header + c.length);
                } else {
                    EXPECT_NE(seq & 0x80000000u, 0u);
                    EXPECT_EQ(Le16(b, header), offset);
                    EXPECT_EQ(Le16(b, header + 2), c.fragments[i]);
                    EXPECT_EQ(int(b.size()), header + 4 + c.fragments[i]);
                    offset += c.fragments[i];
                }
                if (!dir) {
                    EXPECT_EQ(Le16(b, 4), 0x1234);
                }
                std::vector<uint8_t> message;
                msg_t msg;
                bool done = Process(to, packets[i], &message, &msg);
                // Only the last packet completes the message, so earlier fragments must return
                // false.
                EXPECT_EQ(done, i + 1 == packets.size());
                if (done) {
                    EXPECT_EQ(message, data);
                    // A plain packet is read in place, just past its header. A reassembled message
                    // is rebuilt behind the 4 sequence bytes alone, so 2700 bytes give a cursize
                    // of 2704 and reading starts at bit 32.
                    EXPECT_EQ(msg.readcount, c.fragments.empty() ? header : 4);
                    if (!c.fragments.empty()) {
                        EXPECT_EQ(msg.cursize, c.length + 4);
                        EXPECT_EQ(msg.bit, 32);
                    }
                    EXPECT_EQ(to->incomingSequence, sequence);
                }
            }
        }
    }
}

TEST_F(NetchanTest, DropAndOrderLines) {
    std::vector<uint8_t> data(20, 7);
    Cvar_Set("showdrop", "1");
    SendMessage(client, data);
    // Packet 1 is kept to be replayed twice, once right away and once when the channel has reached
    // 5.
    std::vector<Packet> first = Take(NS_SERVER);
    ASSERT_TRUE(Process(server, first[0]));
    {
        PrintCapture cap;
        EXPECT_FALSE(Process(server, first[0]));   // a duplicate
        EXPECT_EQ(cap.text(), "loopback:Out of order packet 1 at 1\n");
    }
    SendMessage(client, data);   // 2
    ASSERT_TRUE(Process(server, Take(NS_SERVER)[0]));
    SendMessage(client, data);   // 3, lost
    SendMessage(client, data);   // 4, lost
    // Discarding the result is what loses packets 3 and 4.
    Take(NS_SERVER);
    SendMessage(client, data);   // 5
    {
        PrintCapture cap;
        EXPECT_TRUE(Process(server, Take(NS_SERVER)[0]));
        EXPECT_EQ(cap.text(), "loopback:Dropped 2 packets at 5\n");
        // The channel last accepted 2 and expected 3, so the arrival of 5 means 5 - 3 = 2 were
        // lost.
        EXPECT_EQ(server->dropped, 2);
    }
    // Without showdrop or showpackets: silent.
    Cvar_Set("showdrop", "0");
    PrintCapture cap;
    // The old packet is still refused with the cvar off; only the line about it goes away.
    EXPECT_FALSE(Process(server, first[0]));
    EXPECT_EQ(cap.text(), "");
}

TEST_F(NetchanTest, ShowPacketsLines) {
    Cvar_Set("showpackets", "1");
    std::vector<uint8_t> small(10, 1), big(1400, 2);
    PrintCapture cap;
    SendMessage(client, small);
    Process(server, Take(NS_SERVER)[0]);
    SendMessage(client, big);
    for (const Packet &p : Take(NS_SERVER))
        Process(server, p);
    // Sizes count the header: 10 + 10 = 20 for the small message, then 10 + 4 + 1300 = 1314 and 10
    // + 4 + 100 = 114 for the fragments. Both fragment sends come before the first receive because
    // the ring is emptied only after the whole message is out.
    EXPECT_EQ(cap.text(), "client send   20 : s=1 ack=0\n"
                          "server recv   20 : s=1\n"
                          "client send 1314 : s=2 fragment=0,1300\n"
                          "client send  114 : s=2 fragment=1300,100\n"
                          "server recv 1314 : s=2 fragment=0,1300\n"
                          "server recv  114 : s=2 fragment=1300,100\n");
}

TEST_F(NetchanTest, ChecksumAndCompatHeaders) {
    std::vector<uint8_t> data(30, 9), message;
    // A wrong checksum is dropped without a word, even with showdrop.
    Cvar_Set("showdrop", "1");
    SendMessage(client, data);
    Packet p = Take(NS_SERVER)[0];
    // Byte 6 is the first of the checksum, after 4 sequence bytes and 2 of port value. Flipping
    // the same bit again below restores the packet, and its acceptance shows that the refusal had
    // not used up the sequence number.
    p.bytes[6] ^= 1;
    {
        PrintCapture cap;
        EXPECT_FALSE(Process(server, p));
        EXPECT_EQ(cap.text(), "");
    }
    p.bytes[6] ^= 1;
    EXPECT_TRUE(Process(server, p, &message));
    EXPECT_EQ(message, data);

    // Legacy peers: no checksum field at all.
    NetChannel *legacyClient = new NetChannel, *legacyServer = new NetChannel;
    // The port values agree but 999 and 12345 do not; messages must still pass both ways, since
    // nothing derived from those numbers is sent.
    Netchan_Setup(NS_CLIENT, legacyClient, &loop, 77, 999, true);
    Netchan_Setup(NS_SERVER, legacyServer, &loop, 77, 12345, true);
    SendMessage(legacyClient, data);
    Packet lp = Take(NS_SERVER)[0];
    // 36 bytes here against 34 for the server's reply below, which carries no port value.
    EXPECT_EQ(lp.bytes.size(), 4u + 2u + data.size());
    EXPECT_TRUE(Process(legacyServer, lp, &message));
    EXPECT_EQ(message, data);
    SendMessage(legacyServer, data);
    lp = Take(NS_CLIENT)[0];
    EXPECT_EQ(lp.bytes.size(), 4u + data.size());
    EXPECT_TRUE(Process(legacyClient, lp, &message));
    EXPECT_EQ(message, data);
    delete legacyClient;
    delete legacyServer;
}

// Hand-made packets for the server side of a legacy channel (sequence, port
// value, then fragment fields).
Packet Fragment(int sequence, int start, int length, int payload) {
    // Length and payload are separate so that a packet can claim more or less than it holds, as
    // with 900 claimed and 899 present. Values are written low byte first, and a length of -1
    // becomes FF FF.
    std::vector<uint8_t> b;
    uint32_t s = uint32_t(sequence) | 0x80000000u;
    for (int k = 0; k < 4; k++)
        b.push_back(uint8_t(s >> (8 * k)));
    // The port value 0x1234, matching the one the receiving channels are set up with.
    b.push_back(0x34), b.push_back(0x12);
    b.push_back(uint8_t(start)), b.push_back(uint8_t(start >> 8));
    b.push_back(uint8_t(length)), b.push_back(uint8_t(length >> 8));
    b.resize(b.size() + size_t(payload), 0xAB);
    return { b };
}

// Takes the packet by value and removes its last n bytes; n must not exceed its size. Cutting 3
// from an empty fragment's 10 bytes leaves 7, which ends in the middle of the start field.
Packet Cut(Packet p, size_t n) {
    p.bytes.erase(p.bytes.end() - std::ptrdiff_t(n), p.bytes.end());
    return p;
}

// Twelve whole fragments (15600 bytes) and a last one of the given length.
std::vector<Packet> ReassemblyOf(int last) {
    std::vector<Packet> packets;
    // Starts run from 0 to 14300, so the final fragment begins at 15600, and a last length of 784
    // brings the total to exactly 16384.
    for (int start = 0; start < 15600; start += 1300)
        packets.push_back(Fragment(1, start, 1300, 1300));
    packets.push_back(Fragment(1, 15600, last, last));
    return packets;
}

TEST_F(NetchanTest, MalformedFragmentsAreRefused) {
    Cvar_Set("showdrop", "1");
    struct Case { const char *id; std::vector<Packet> packets; const char *lastLine; };
    const Case cases[] = {
        { "misplaced start", { Fragment(1, 100, 10, 10) }, "loopback:Dropped a message fragment\n" },
        { "negative length", { Fragment(1, 0, -1, 10) }, "loopback:illegal fragment length\n" },
        { "length past the packet", { Fragment(1, 0, 900, 899) }, "loopback:illegal fragment length\n" },
        { "reassembly past 16384",
          { Fragment(1, 0, 1300, 1300), Fragment(1, 1300, 1300, 1300), Fragment(1, 2600, 1300, 1300),
            Fragment(1, 3900, 1300, 1300), Fragment(1, 5200, 1300, 1300), Fragment(1, 6500, 1300, 1300),
            Fragment(1, 7800, 1300, 1300), Fragment(1, 9100, 1300, 1300), Fragment(1, 10400, 1300, 1300),
            Fragment(1, 11700, 1300, 1300), Fragment(1, 13000, 1300, 1300), Fragment(1, 14300, 1300, 1300),
            Fragment(1, 15600, 1300, 1300) },
          "loopback:illegal fragment length\n" },
        // At the bound reassembly completes (this receiver's buffer is then too small for
        // the header as well); one byte past it the fragment is refused.
        { "reassembly of 16384", ReassemblyOf(784), "loopback:fragmentLength 16384 > msg->maxsize\n" },
        { "reassembly of 16385", ReassemblyOf(785), "loopback:illegal fragment length\n" },
        { "fragment header cut", { Cut(Fragment(1, 0, 0, 0), 3) },
          "loopback:illegal fragment length\n" },
        { "short packet", { { {1, 0, 0} } }, "loopback:packet of 3 bytes is shorter than its header\n" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        // A new channel for each case, because a partly reassembled message would change how the
        // next case's fragments are judged. The legacy form has no checksum, so hand-made bytes
        // get as far as the fragment checks.
        NetChannel *legacy = new NetChannel;
        Netchan_Setup(NS_SERVER, legacy, &loop, 0x1234, 0, true);
        std::string last;
        for (const Packet &p : c.packets) {
            PrintCapture cap;
            EXPECT_FALSE(Process(legacy, p));
            // Overwritten for each packet: only the final one's output is compared, though none of
            // them may complete a message.
            last = cap.text();
        }
        EXPECT_EQ(last, c.lastLine);
        delete legacy;
    }

    // After a misplaced fragment the sequence restarts only with a new one.
    NetChannel *legacy = new NetChannel;
    Netchan_Setup(NS_SERVER, legacy, &loop, 0x1234, 0, true);
    EXPECT_FALSE(Process(legacy, Fragment(5, 0, 1300, 1300)));
    // After 1300 bytes the next start must be 1300, so 2600 is refused. The bytes already gathered
    // are kept, which is why a restart at 0 under the same number fails too.
    EXPECT_FALSE(Process(legacy, Fragment(5, 2600, 10, 10)));
    EXPECT_FALSE(Process(legacy, Fragment(5, 0, 10, 10)));     // start 0 no longer matches
    EXPECT_TRUE(Process(legacy, Fragment(6, 0, 10, 10)));
    delete legacy;

    // A reassembled message larger than the receiving buffer: always printed.
    Cvar_Set("showdrop", "0");
    std::vector<uint8_t> data(2700, 3);
    SendMessage(client, data);
    std::vector<Packet> frags = Take(NS_SERVER);
    ASSERT_EQ(frags.size(), 3u);
    // Large enough for any single packet, at most 1314 bytes, but not for the 2700 bytes they add
    // up to.
    uint8_t small[2000];
    std::string printed;
    for (const Packet &p : frags) {
        msg_t msg;
        MSG_Init(&msg, small, sizeof(small));
        memcpy(small, p.bytes.data(), p.bytes.size());
        msg.cursize = int(p.bytes.size());
        PrintCapture cap;
        EXPECT_FALSE(Netchan_Process(server, &msg));
        // Collected over all three packets, so the comparison also shows that the first two print
        // nothing.
        printed += cap.text();
    }
    EXPECT_EQ(printed, "loopback:fragmentLength 2700 > msg->maxsize\n");
}

TEST_F(NetchanTest, LoopbackRingLimits) {
    // Sends one packet more than the ring's 16 slots. Each carries its index, so the survivors can
    // be told apart: 1 to 16, with 0 overwritten.
    for (int i = 0; i < 17; i++) {
        uint8_t b = uint8_t(i);
        NET_SendPacket(NS_CLIENT, 1, &b, &loop);
    }
    std::vector<Packet> got = Take(NS_SERVER);
    ASSERT_EQ(got.size(), 16u);
    EXPECT_EQ(got[0].bytes[0], 1);   // the first was lost
    EXPECT_EQ(got[15].bytes[0], 16);

    // Longer than a slot: refused with a warning, never copied or cut.
    std::vector<uint8_t> big(MAX_PACKETLEN + 1, 5);
    {
        PrintCapture cap;
        NET_SendPacket(NS_CLIENT, int(big.size()), big.data(), &loop);
        EXPECT_EQ(cap.text(), "WARNING: NET_SendLoopPacket: dropped a packet of 1401 bytes (a loopback slot holds 1400)\n");
    }
    // The refused packet must not have taken a slot either.
    EXPECT_TRUE(Take(NS_SERVER).empty());
    // Exactly 1400 bytes still fit a slot, so this one is queued and the refusal comes from the
    // receiving side.
    NET_SendPacket(NS_CLIENT, MAX_PACKETLEN, big.data(), &loop);
    // The receiving message must hold it.
    uint8_t tiny[100];
    msg_t msg;
    MSG_Init(&msg, tiny, sizeof(tiny));
    NetAddress from;
    PrintCapture cap;
    EXPECT_FALSE(NET_GetLoopPacket(NS_SERVER, &from, &msg));
    EXPECT_EQ(cap.text(), "WARNING: NET_GetLoopPacket: dropped a packet of 1400 bytes (the message holds 100)\n");
}

TEST_F(NetchanTest, TransmitRefusesOverlongMessages) {
    // One byte over the limit, so that the length passed below describes real storage.
    static uint8_t data[MAX_MSGLEN + 1];
    std::string err;
    // The overlong length must raise a drop error, which CatchError turns into true plus the text;
    // without it the error would leave the test.
    EXPECT_TRUE(CatchError([&] { Netchan_Transmit(client, MAX_MSGLEN + 1, data); }, &err));
    EXPECT_EQ(err, "Netchan_Transmit: length = 16385");
}

} // namespace
