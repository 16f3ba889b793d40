// Out-of-band requests through the packet seam: status and info queries with their
// rate limits, the remote console and heartbeats, from made-up addresses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sys.h"
#include "platform/posix/sys_host.h"
#include "server_fixture.h"

namespace {

// A recorded reply and where it was going. Both are copies, so a test can inspect them after the
// send has returned.
struct Packet {
    NetAddress address;
    std::string bytes;
};
// Filled by the Seam's recorder and read by the tests, which clear it where a count should cover
// just one step.
std::vector<Packet> sent;

// Builds an IPv4 address with the port in network byte order: 27960 is 0x6D38 and is stored as the
// bytes 6D 38. Comparisons against a recorded port have to swap it back, as the heartbeat test
// does.
NetAddress Address(uint8_t a, uint8_t b, uint8_t c, uint8_t d, int port = 27960) {
    NetAddress n = {};
    n.type = NA_IP;
    n.ip[0] = a, n.ip[1] = b, n.ip[2] = c, n.ip[3] = d;
    n.port = (uint16_t)BigShort((short)port);
    return n;
}

// Four 0xff bytes read as the number -1 where a channel packet has its sequence, which is what
// marks a packet as out of band.
const std::string OOB("\xff\xff\xff\xff", 4);

// Drives the clock well past every bucket of an earlier test and records replies.
struct Seam {
    // The static counter outlives each Seam, so the first one starts at 200000 ms, the next at
    // 300000 and so on. Without the jump, requests from one block would still count against the
    // rate limits of the next.
    Seam() {
        static int now = 100000;
        now += 100000;
        Sys_HostDriveClock(now);
        sent.clear();
        Sys_HostRecordPackets([](const NetAddress *to, const void *data, int length) {
            sent.push_back({*to, std::string((const char *)data, (size_t)length)});
        });
    }
    // Gives the send path and the clock back even when a failed ASSERT leaves the test early.
    ~Seam() {
        Sys_HostRecordPackets(nullptr);
        Sys_HostReleaseClock();
    }
};

// The replies are expected in sent as soon as this returns, so the tests count them right away
// without running a server frame.
void Send(const NetAddress &from, const std::string &text) {
    std::string bytes = OOB + text;
    Sys_HostDeliverPacket(&from, bytes.data(), (int)bytes.size());
}

// The keys of an info string, in order.
std::vector<std::string> Keys(const std::string &info) {
    std::vector<std::string> keys;
    size_t p = 0;
    while (p < info.size() && info[p] == '\\') {
        // In \a\1\b\2 the first pass has p at 0 and end at 2 and takes "a". The search after end
        // then skips the value and puts p at 4, the backslash before "b".
        size_t end = info.find('\\', p + 1);
        keys.push_back(info.substr(p + 1, end - p - 1));
        p = info.find('\\', end + 1);
        if (p == std::string::npos)
            break;
    }
    return keys;
}

TEST(OutOfBand, InfoAndStatusRepliesCarryTheirKeys) {
    ServerTestStart();
    StartLevel(VM_MODE_NATIVE);
    {
        Seam seam;
        NetAddress a = Address(198, 51, 100, 1);
        Send(a, "getinfo xyz");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_TRUE(NET_CompareAdr(&sent[0].address, &a));
        const std::string head = OOB + "infoResponse\n";
        ASSERT_EQ(sent[0].bytes.compare(0, head.size(), head), 0) << sent[0].bytes;
        std::string info = sent[0].bytes.substr(head.size());
        // The vectors are compared whole, so the order of the keys matters as well as their
        // presence.
        std::vector<std::string> expected = {"challenge", "protocol", "hostname", "mapname", "clients",
                                             "g_humanplayers", "sv_maxclients", "gametype", "pure",
                                             "g_needpass"};
        // The game key is expected last, and only when the tests run with a game directory set.
        if (Cvar_StringValue("fs_game")[0])
            expected.push_back("game");
        EXPECT_EQ(Keys(info), expected);
        EXPECT_STREQ(Info_ValueForKey(info.c_str(), "challenge"), "xyz");
        EXPECT_STREQ(Info_ValueForKey(info.c_str(), "protocol"), "68");
        EXPECT_STREQ(Info_ValueForKey(info.c_str(), "mapname"), "srvtest");
        EXPECT_STREQ(Info_ValueForKey(info.c_str(), "clients"), "0");

        sent.clear();
        // The mixed case is deliberate: the request name has to match whatever its case.
        Send(a, "GetStatus abc");
        ASSERT_EQ(sent.size(), 1u);
        const std::string statusHead = OOB + "statusResponse\n";
        ASSERT_EQ(sent[0].bytes.compare(0, statusHead.size(), statusHead), 0) << sent[0].bytes;
        // After the head come the info string, a newline and one line for each player. With nobody
        // connected the text ends at that newline, which is removed so that it can't become part
        // of the last value.
        std::string status = sent[0].bytes.substr(statusHead.size());
        ASSERT_EQ(status.back(), '\n');
        status.pop_back();
        EXPECT_STREQ(Info_ValueForKey(status.c_str(), "challenge"), "abc");
        EXPECT_STREQ(Info_ValueForKey(status.c_str(), "mapname"), "srvtest");
    }
    // The challenge is echoed up to 128 characters; a longer one gets no reply.
    for (int length : {128, 129}) {
        Seam seam;
        for (const char *request : {"getinfo ", "getstatus "})
            Send(Address(198, 51, 100, 2), request + std::string((size_t)length, 'c'));
        EXPECT_EQ(sent.size(), length <= 128 ? 2u : 0u) << length;
    }
    {
        Seam seam;
        // The complaint about an unknown request is looked for in the developer output, so it is
        // switched on just for this block.
        Cvar_Set("developer", "1");
        PrintCapture capture;
        Send(Address(198, 51, 100, 3), "getfoo bar");
        // The list lends a zeroed sender address for this packet, and pop_back takes the entry
        // away again. Had either packet been answered, an entry would be left over and the empty
        // check would fail.
        Sys_HostDeliverPacket(&sent.emplace_back().address, "\xff\xff\xff\xffg", 5);   // too short
        std::string text = capture.text();
        Cvar_Set("developer", "0");
        sent.pop_back();
        EXPECT_TRUE(sent.empty());
        EXPECT_NE(text.find("bad connectionless packet from 198.51.100.3:\ngetfoo bar\n"), std::string::npos)
            << text;
    }
    StopLevel();
    {
        Seam seam;
        Send(Address(198, 51, 100, 4), "getinfo");
        Send(Address(198, 51, 100, 4), "getstatus");
        EXPECT_TRUE(sent.empty()) << "no map: no answers";
    }
}

// A newline in a name would read as a second player to every browser: the name the
// server shows has no control characters, whichever way it was set.
TEST(OutOfBand, StatusAndConsoleShowNamesWithoutControlCharacters) {
    ServerTestStart();
    StartLevel(VM_MODE_NATIVE);
    ServerClient *cl = &svs.clients[0];
    // Pass 0 goes the way of a client's own userinfo, pass 1 through the call the game uses. Both
    // must end in the same name.
    for (int byGame : {0, 1}) {
        SCOPED_TRACE(byGame);
        cl->state = CS_CONNECTED;
        cl->ping = 5;
        // The newline, carriage return, 0x01 and 0x7f must vanish while the quote stays, giving
        // evil88 0 "forged!. Left in, the newline would start a player line beginning with 88 0.
        const char *userinfo = "\\name\\evil\n88 0 \"forged\r\x01\x7f!\\ip\\198.51.100.9";
        if (byGame) {
            SV_SetUserinfo(0, userinfo);
        } else {
            Y_strncpyz(cl->userinfo, userinfo, sizeof(cl->userinfo));
            SV_ApplyUserinfo(cl, 1, 0);
        }
        EXPECT_STREQ(cl->name, "evil88 0 \"forged!");
        Seam seam;
        Send(Address(198, 51, 100, 8), "getstatus");
        ASSERT_EQ(sent.size(), 1u);
        const std::string &reply = sent[0].bytes;
        // The first newline ends the statusResponse word and the second ends the info string, so
        // the player lines begin just after this position.
        size_t players = reply.find('\n', reply.find('\n') + 1);
        ASSERT_NE(players, std::string::npos) << reply;
        EXPECT_EQ(reply.substr(players + 1), "0 5 \"evil88 0 \"forged!\"\n") << reply;
        std::string status = Command("status");
        EXPECT_NE(status.find("evil88 0 \"forged!"), std::string::npos) << status;
        cl->state = CS_FREE;
    }
    // The slot was filled by hand, so it is emptied by hand before the level stops.
    cl->userinfo[0] = cl->name[0] = '\0';
    StopLevel();
}

TEST(OutOfBand, QueriesAreRateLimitedPerAddressAndInTotal) {
    ServerTestStart();
    StartLevel(VM_MODE_NATIVE);
    {
        Seam seam;
        NetAddress a = Address(203, 0, 113, 10);
        // Eleven requests at one instant use up the burst of ten. At 999 ms nothing has leaked
        // yet; at 1000 ms one place is free, so one of the next two gets through and the total is
        // 11.
        for (int i = 0; i < 11; i++)
            Send(a, "getstatus");
        EXPECT_EQ(sent.size(), 10u);
        // The address's bucket leaks one request a second.
        Sys_HostAdvanceClock(999);
        Send(a, "getinfo");
        EXPECT_EQ(sent.size(), 10u);
        Sys_HostAdvanceClock(1);
        Send(a, "getinfo");
        Send(a, "getinfo");
        EXPECT_EQ(sent.size(), 11u);
    }
    {
        // Twenty addresses within 100 ms share ten answers.
        Seam seam;
        // Steps of 4 ms put the last request at 76 ms. Each address asks once, so its own limit
        // can't be what stops the second ten.
        for (int i = 0; i < 20; i++) {
            Send(Address(203, 0, 113, (uint8_t)(20 + i)), i % 2 ? "getinfo" : "getstatus");
            Sys_HostAdvanceClock(4);
        }
        EXPECT_EQ(sent.size(), 10u);
        Sys_HostAdvanceClock(100);
        Send(Address(203, 0, 113, 60), "getinfo");
        EXPECT_EQ(sent.size(), 11u);
    }
    {
        // A connect line is decoded only up to 2048 bytes.
        Seam seam;
        Cvar_Set("developer", "1");
        for (int length : {2048, 2049}) {
            PrintCapture capture;
            // The marker takes 4 bytes and "connect " another 8, hence 12: a length of 2048 leaves
            // 2036 x's.
            std::string bytes = OOB + "connect " + std::string((size_t)length - 12, 'x');
            NetAddress from = Address(203, 0, 113, 70);
            Sys_HostDeliverPacket(&from, bytes.data(), (int)bytes.size());
            EXPECT_EQ(capture.text().find("connect packet is too long - 2049") != std::string::npos,
                      length == 2049)
                << capture.text();
        }
        Cvar_Set("developer", "0");
    }
    {
        // Every record busy: a new address is refused until one drains.
        Seam seam;
        // The low bytes of i make the addresses distinct, for example 300 becomes 10.0.1.44. The
        // total limit stops most of the answers, but each address still takes up a record.
        for (int i = 0; i < 16384; i++)
            Send(Address(10, (uint8_t)(i >> 16), (uint8_t)(i >> 8), (uint8_t)i), "getinfo");
        // This is long enough for the limit shared by all addresses to recover, so the refusal
        // below comes from the full records alone.
        Sys_HostAdvanceClock(200);
        sent.clear();
        Send(Address(10, 200, 0, 1), "getinfo");
        EXPECT_TRUE(sent.empty());
        Sys_HostAdvanceClock(1000);
        Send(Address(10, 200, 0, 1), "getinfo");
        EXPECT_EQ(sent.size(), 1u);
    }
    StopLevel();
}

// Joins the recorded replies without their 10-byte head, the 4-byte marker plus "print\n". It uses
// EXPECT because gtest's ASSERT macros can't be used in a function that returns a value.
std::string Replies() {
    std::string text;
    for (const Packet &p : sent) {
        EXPECT_EQ(p.bytes.compare(0, 10, OOB + "print\n"), 0) << p.bytes;
        EXPECT_LE(p.bytes.size(), 10u + 1008u);
        text += p.bytes.substr(10);
    }
    return text;
}

TEST(RemoteConsole, ThePasswordDecidesAndIsNeverPrinted) {
    ServerTestStart();
    struct Case {
        const char *password, *request, *reply;
    } cases[] = {
        {"s3cret", "rcon s3cret echo hi", "hi\n"},
        {"s3cret", "RCON   s3cret   echo hi", "hi\n"},
        {"s3cret", "rcon s3cre echo hi", "Bad rconpassword.\n"},
        {"s3cret", "rcon s3crett echo hi", "Bad rconpassword.\n"},
        {"s3cret", "rcon \"s3cret\" echo quoted", "quoted\n"},
        {"two words", "rcon \"two words\" echo after the quote", "after the quote\n"},
        {"two words", "rcon two words echo hi", "Bad rconpassword.\n"},
        {"", "rcon \"\" echo hi", "No rconpassword set on the server.\n"},
        {"", "rcon", "No rconpassword set on the server.\n"},
    };
    // A different host for each case keeps the limit for a single address out of the results.
    uint8_t host = 1;
    for (const Case &c : cases) {
        Seam seam;
        Cvar_Set("rconPassword", c.password);
        PrintCapture capture;
        Send(Address(192, 0, 2, host++), c.request);
        std::string printed = capture.text();
        EXPECT_EQ(Replies(), c.reply) << c.request;
        // With no password set, the reply text differs from that of a wrong password, but the
        // attempt is still logged as a bad one.
        bool valid = std::string(c.reply) != "Bad rconpassword.\n" && c.password[0];
        EXPECT_NE(printed.find(valid ? "Rcon from 192.0.2." : "Bad rcon from 192.0.2."), std::string::npos)
            << printed;
        // Splits the request after the send, so the search uses the password as parsed, without
        // its quotes. For "rcon two words echo hi" that is "two".
        Cmd_Tokenize(c.request);
        std::string given = Cmd_Argument(1);
        // An empty search text is found in every string, so it would fail the check for no reason.
        if (!given.empty()) {
            EXPECT_EQ(printed.find(given), std::string::npos) << "password printed: " << printed;
        }
    }
    {
        // Long output comes in pieces of at most 1008 characters; no map needed.
        Seam seam;
        Cvar_Set("rconPassword", "s3cret");
        Send(Address(192, 0, 2, 100), "rcon s3cret cvarlist");
        EXPECT_GT(sent.size(), 1u);
        EXPECT_NE(Replies().find("rconPassword"), std::string::npos);
    }
    {
        // Wrong passwords: ten a second in total, from any number of addresses.
        Seam seam;
        for (int i = 0; i < 11; i++)
            Send(Address(192, 0, 2, (uint8_t)(120 + i)), "rcon guess echo hi");
        EXPECT_EQ(sent.size(), 10u);
        // The eleven guesses got ten answers, so this reply makes 11. The guess sent a second
        // later makes 12, which shows that the limit for wrong passwords has leaked by then.
        Send(Address(192, 0, 2, 140), "rcon s3cret echo hi");
        EXPECT_EQ(sent.size(), 11u) << "the right password is not held up by the flood";
        Sys_HostAdvanceClock(1000);
        Send(Address(192, 0, 2, 141), "rcon guess echo hi");
        EXPECT_EQ(sent.size(), 12u);
    }
    Cvar_Set("rconPassword", "");
}

TEST(Heartbeat, AFakeMasterHearsTheServer) {
    ServerTestStart();
    StartLevel(VM_MODE_NATIVE);
    // A public dedicated server, as far as the heartbeat can tell.
    int dedicated = com_dedicated->integer;
    // Written straight into the cvar's integer, with the old value put back at the end, so the
    // other tests keep their own setting.
    com_dedicated->integer = 2;
    Cvar_Set("sv_master4", "127.0.0.1:27999");
    Cvar_Set("sv_master5", "127.0.0.2");
    {
        Seam seam;
        // Makes the heartbeat due at once. The first call moves the time on, so the second must
        // send nothing, and the counts of 1 below prove it.
        svs.nextHeartbeatTime = svs.time;
        PrintCapture capture;
        SV_SendHeartbeats();
        SV_SendHeartbeats();   // not due again for five minutes
        std::string text = capture.text();
        int toMaster4 = 0, toMaster5 = 0;
        for (const Packet &p : sent) {
            // Only the two loopback masters are set up here, so packets to other destinations are
            // left out of the count.
            if (p.address.type != NA_IP || p.address.ip[0] != 127)
                continue;
            EXPECT_EQ(p.bytes, OOB + "heartbeat Ostra-1\n");
            toMaster4 += p.address.ip[3] == 1 && BigShort((short)p.address.port) == 27999;
            // sv_master5 was given without a port, so it must be reached on the default, 27950.
            toMaster5 += p.address.ip[3] == 2 && BigShort((short)p.address.port) == 27950;
        }
        EXPECT_EQ(toMaster4, 1);
        EXPECT_EQ(toMaster5, 1);
        EXPECT_NE(text.find("Sending heartbeat to 127.0.0.1:27999\n"), std::string::npos) << text;
        sent.clear();
        SV_SendShutdownHeartbeats();
        int shutdown = 0;
        for (const Packet &p : sent)
            shutdown += p.address.type == NA_IP && p.address.ip[0] == 127;
        // Counted over both masters together: four packets for two masters.
        EXPECT_EQ(shutdown, 4);
    }
    Cvar_Set("sv_master4", "");
    Cvar_Set("sv_master5", "");
    com_dedicated->integer = dedicated;
    StopLevel();
}

}  // namespace
