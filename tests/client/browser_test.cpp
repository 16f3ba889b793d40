// The server browser against scripted peers: master lists (duplicates, the per-packet
// limit, the spare list, senders nobody asked), LAN discovery, info replies and pings,
// status queries and the server cache file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client_fixture.h"
#include "filesystem/filesystem.h"

namespace {

// Runs the client's server browser without real peers: a send hook records each outgoing packet in
// the shared sent list, and replies built as raw strings are handed straight to the packet
// handlers. A typical test issues a console command, checks what landed in sent, delivers a
// scripted reply, then inspects the global browser state clb. The order matters, because a master
// or status reply counts only after its sender has been asked. The fixture clears clb and sent
// before each test, and the cache tests go through a file on disk instead of packets.
struct Sent {
    std::string data;
    NetAddress to;
};
std::vector<Sent> sent;

// Copies both the bytes and the destination, so tests can inspect a packet long after the sender's
// buffer is gone.
bool CaptureSend(int length, const void *data, const NetAddress *to) {
    sent.push_back({std::string((const char *)data, length), *to});
    return true;
}

// Uses EXPECT rather than ASSERT because a fatal assertion can only be used in a function
// returning void.
NetAddress Address(const char *text) {
    NetAddress a;
    EXPECT_TRUE(NET_StringToAdr(text, &a, NA_IP)) << text;
    return a;
}

// Hands a connectionless packet to a handler with the read position after the command line.
template <typename Handler>
void Deliver(const std::string &bytes, const NetAddress &from, Handler handler) {
    std::vector<uint8_t> buffer(bytes.begin(), bytes.end());
    // Leaves one zero byte behind the packet; cursize below excludes it from the message length.
    buffer.resize(bytes.size() + 1);
    msg_t msg;
    MSG_InitRaw(&msg, buffer.data(), (int)buffer.size());
    msg.cursize = (int)bytes.size();
    MSG_BeginReadingRaw(&msg);
    MSG_ReadLong(&msg);
    MSG_ReadStringLine(&msg);
    handler(&from, &msg);
}

// Binds the last argument to 0 for plain replies, giving the two-argument shape Deliver calls; the
// extended reply test passes 1 itself.
void MasterList(const NetAddress *from, msg_t *msg) { CL_ServerListResponse(from, msg, 0); }

// Four 0xff bytes mark a connectionless packet; Deliver's MSG_ReadLong steps over them.
std::string Oob(const std::string &text) { return std::string("\xff\xff\xff\xff") + text; }

// A master reply: addresses 10.0.a.b with port 27960 + (i & 7), ending with the marker entry.
std::string MasterReply(int first, int count, bool marker = true) {
    std::string s = Oob("getserversResponse");
    for (int i = first; i < first + count; i++) {
        int port = 27960 + (i & 7);
        s += '\\';
        s += {10, 0, (char)(i >> 8), (char)(i & 255), (char)(port >> 8), (char)(port & 255)};
    }
    // The marker's backslash also serves as the separator after the last real entry; without the
    // marker that entry is not counted.
    if (marker)
        s += std::string("\\EOT\0\0\0", 7);
    return s;
}

class Browser : public ::testing::Test {
protected:
    void SetUp() override {
        StartClient();
        ResetClient();
        memset(&clb, 0, sizeof(clb));
        // An empty hash chain is -1, since the zero left by memset would be a valid entry index.
        for (int &head : clb.hashHeads)
            head = -1;
        sent.clear();
        // Installed last, after sent is cleared, so packets from client start-up do not show up in
        // a test's counts.
        NET_SetSendHook(CaptureSend);
    }
    void TearDown() override { NET_SetSendHook(nullptr); }
    void AskMaster() {
        Cvar_Set("sv_master1", "127.0.0.1");
        std::string out = Command("globalservers 1 71");
        EXPECT_NE(out.find("Requesting servers from 127.0.0.1 (127.0.0.1:27950)...\n"), std::string::npos) << out;
    }
    // Parsed when the fixture object is constructed, which is before SetUp runs.
    NetAddress master = Address("127.0.0.1:27950");
};

}  // namespace

TEST_F(Browser, GlobalServersRequestAndUsage) {
    EXPECT_EQ(Command("globalservers"), "usage: globalservers <master# 0-5> <protocol> [keywords]\n");
    EXPECT_EQ(Command("globalservers 6 71"), "usage: globalservers <master# 0-5> <protocol> [keywords]\n");
    Cvar_Set("sv_master1", "");
    EXPECT_EQ(Command("globalservers 1 71"), "CL_GlobalServers_f: Error: No master server address given.\n");
    AskMaster();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data, Oob("getservers 71"));
    EXPECT_TRUE(NET_CompareAdr(&sent[0].to, &master));
    // -1 means asked but not answered yet, as distinct from a list of 0 servers; the first reply
    // then counts from zero.
    EXPECT_EQ(clb.numGlobalServers, -1);
    sent.clear();
    Command("globalservers 1 71 full empty");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data, Oob("getservers 71 full empty"));
}

TEST_F(Browser, MasterListDuplicatesAndPacketLimit) {
    Cvar_Set("sv_master1", "127.0.0.1");
    Cvar_Set("sv_master2", "127.0.0.1:27951");
    Command("globalservers 0 71");
    Frames(1);   // the queued requests, one a master
    ASSERT_EQ(sent.size(), 2u);
    // Offers i = 0 to 299 but only 0 to 255 fit the packet limit, so the last listed address is
    // 10.0.0.255.
    Deliver(MasterReply(0, 300), master, MasterList);
    EXPECT_EQ(clb.numGlobalServers, 256);   // 256 a packet
    EXPECT_EQ(clb.globalServers[0].ping, -1);
    EXPECT_EQ(clb.globalServers[255].address.ip[3], 255);
    // The same addresses again from the second master: listed once.
    Deliver(MasterReply(100, 200), Address("127.0.0.1:27951"), MasterList);
    // Of i = 100 to 299, the first 156 are already listed and 256 to 299 are new: 256 + 44 = 300.
    EXPECT_EQ(clb.numGlobalServers, 300);
    // A reply from a sender nobody asked changes nothing.
    Deliver(MasterReply(1000, 50), Address("127.0.0.1:27999"), MasterList);
    EXPECT_EQ(clb.numGlobalServers, 300);
    // An entry not followed by a separator ends the list.
    Deliver(MasterReply(2000, 3, false), master, MasterList);
    // Three entries without the marker: the first two are followed by a backslash and count, the
    // third is not, so 300 + 2.
    EXPECT_EQ(clb.numGlobalServers, 302);
    Cvar_Set("sv_master2", "");
}

TEST_F(Browser, MasterListFillsThenSparesThenDrops) {
    AskMaster();
    // Each packet carries exactly 256 entries, so the per-packet limit never interferes: 16
    // packets fill the list, 16 the spare list, and the last 16 find no room.
    for (int p = 0; p < 48; p++)
        Deliver(MasterReply(p * 256, 256), master, MasterList);
    // 12288 distinct addresses: 4096 listed, 4096 spare, the rest dropped.
    EXPECT_EQ(clb.numGlobalServers, MAX_GLOBAL_SERVERS);
    EXPECT_EQ(clb.numGlobalServerAddresses, MAX_GLOBAL_SERVERS);
}

TEST_F(Browser, ExtendedReplyWithIPv6Entries) {
    Cvar_Set("sv_master1", "127.0.0.1");
    Command("globalservers 1 71");
    std::string s = Oob("getserversExtResponse");
    // A slash introduces a 16-byte IPv6 address where a backslash introduces a 4-byte one; the
    // port follows high byte first, 0x6d38 being 27960.
    s += '/';
    std::string v6(16, '\0');
    v6[0] = 0x20;
    v6[1] = 0x01;
    v6[15] = 1;
    s += v6 + std::string("\x6d\x38", 2);
    s += std::string("\\EOT\0\0\0", 7);
    Deliver(s, master, [](const NetAddress *f, msg_t *m) { CL_ServerListResponse(f, m, 1); });
    ASSERT_EQ(clb.numGlobalServers, 1);
    EXPECT_EQ(clb.globalServers[0].address.type, NA_IP6);
    // The port is stored in network order, hence the swap before comparing.
    EXPECT_EQ(BigShort(clb.globalServers[0].address.port), 27960);
}

TEST_F(Browser, LocalServersBroadcastsAndCollectsReplies) {
    EXPECT_EQ(Command("localservers"), "Scanning for servers on the local network...\n");
    ASSERT_EQ(sent.size(), 16u);
    for (const Sent &s : sent)
        EXPECT_EQ(s.data, Oob("getinfo xxx"));
    // Replies: another protocol ignored, 68 and 71 listed, a repeat ignored.
    NetAddress a = Address("127.0.0.1:27961"), b = Address("127.0.0.1:27962"), c = Address("127.0.0.1:27963");
    Deliver(Oob("infoResponse\n\\protocol\\67\\hostname\\old"), a, CL_ServerInfoPacket);
    EXPECT_EQ(clb.numLocalServers, 0);
    Deliver(Oob("infoResponse\n\\protocol\\68\\hostname\\one"), a, CL_ServerInfoPacket);
    Deliver(Oob("infoResponse\n\\protocol\\71\\hostname\\two"), b, CL_ServerInfoPacket);
    Deliver(Oob("infoResponse\n\\protocol\\71\\hostname\\two"), b, CL_ServerInfoPacket);
    EXPECT_EQ(clb.numLocalServers, 2);
    // The full list drops further replies.
    clb.numLocalServers = MAX_OTHER_SERVERS;
    // The address is new and protocol 71 is accepted, so the full count is the one reason left to
    // drop this reply.
    Deliver(Oob("infoResponse\n\\protocol\\71"), c, CL_ServerInfoPacket);
    EXPECT_EQ(clb.numLocalServers, MAX_OTHER_SERVERS);
}

TEST_F(Browser, PingSlotTakesTheReply) {
    Command("localservers");
    NetAddress a = Address("127.0.0.1:27961");
    // Lists the server as local entry 0 first, so that the later ping and its reply have a list
    // entry to update as well as a ping slot.
    Deliver(Oob("infoResponse\n\\protocol\\68"), a, CL_ServerInfoPacket);
    sent.clear();
    EXPECT_EQ(Command("ping"), "usage: ping [-4|-6] server\n");
    Command("ping 127.0.0.1:27961");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data, Oob("getinfo xxx"));
    EXPECT_EQ(CL_GetPingQueueCount(), 1);
    EXPECT_EQ(clb.localServers[0].ping, 0);
    // One reply feeds two places: ping slot 0 gets the time and info string, and the local entry
    // with the same address gets its name and player count.
    Deliver(Oob("infoResponse\n\\protocol\\68\\hostname\\alpha\\mapname\\t1\\clients\\3\\sv_maxclients\\8"), a,
            CL_ServerInfoPacket);
    char text[64];
    int ping = 0;
    CL_GetPingResult(0, text, sizeof(text), &ping);
    EXPECT_STREQ(text, "127.0.0.1:27961");
    EXPECT_GE(ping, 1);   // answered within the same millisecond still counts 1
    char info[MAX_INFO_STRING];
    CL_GetPingInfo(0, info, sizeof(info));
    EXPECT_STREQ(Info_ValueForKey(info, "nettype"), "1");
    EXPECT_STREQ(clb.localServers[0].hostName, "alpha");
    EXPECT_EQ(clb.localServers[0].clients, 3);
    CL_GetServerInfoString(SB_LOCAL, 0, info, sizeof(info));
    EXPECT_STREQ(Info_ValueForKey(info, "addr"), "127.0.0.1:27961");
    EXPECT_STREQ(Info_ValueForKey(info, "mapname"), "t1");
    // Slots outside 0..31, and free ones, give "" and 0.
    for (int n : {-1, 5, 32}) {
        CL_GetPingResult(n, text, sizeof(text), &ping);
        EXPECT_STREQ(text, "");
        EXPECT_EQ(ping, 0);
    }
    CL_GetServerInfoString(SB_LOCAL, MAX_OTHER_SERVERS, info, sizeof(info));
    EXPECT_STREQ(info, "");
}

TEST_F(Browser, VisiblePingsUseFreeSlots) {
    AskMaster();
    Deliver(MasterReply(0, 40), master, MasterList);
    for (int i = 0; i < 40; i++)
        clb.globalServers[i].visible = 1;
    sent.clear();
    // 40 servers are visible but there are 32 slots, so 8 must wait; the result 1 says pinging is
    // still under way.
    EXPECT_EQ(CL_UpdateVisiblePings(SB_GLOBAL), 1);
    EXPECT_EQ(sent.size(), 32u);   // one getinfo per slot
    EXPECT_EQ(CL_GetPingQueueCount(), 32);
    EXPECT_EQ(CL_UpdateVisiblePings(SB_FAVORITES), 1);   // no favourites, but the slots still run
    // Source 4 gives 0 even though the slots are still waiting for replies.
    EXPECT_EQ(CL_UpdateVisiblePings(4), 0);
}

TEST_F(Browser, ServerStatusPrintsSettingsAndPlayers) {
    EXPECT_EQ(Command("serverstatus"), "Not connected to a server.\nusage: serverstatus [-4|-6] server\n");
    Command("serverstatus 127.0.0.1:27961");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data, Oob("getstatus"));
    Deliver(Oob("statusResponse\n\\sv_hostname\\box\\mapname\\t1\n5 20 \"alpha\"\n7 40 \"beta\"\n"),
            Address("127.0.0.1:27961"), CL_ServerStatusResponse);
    std::vector<std::string> rows = ConsoleRows();
    int at = FindLine(rows, "Server settings:");
    ASSERT_GE(at, 0);
    EXPECT_EQ(rows[at + 1], "sv_hostname             box");
    // The search starts at the settings heading, so older console text cannot satisfy it.
    EXPECT_GE(FindLine(rows, "num: score: ping: name:", at), 0);
    EXPECT_GE(FindLine(rows, "0    5      20    \"alpha\"", at), 0);
    // The UI's form returns the whole string once.
    char buffer[BIG_INFO_STRING];
    EXPECT_EQ(CL_ServerStatus("127.0.0.1:27961", buffer, sizeof(buffer)), 1);
    // Line ends come back as backslashes, and a doubled one separates the settings from the first
    // player.
    EXPECT_STREQ(buffer, "\\sv_hostname\\box\\mapname\\t1\\\\5 20 \"alpha\"\\7 40 \"beta\"\\");
    // A reply from a host not asked is ignored.
    Deliver(Oob("statusResponse\n\\x\\y\n"), Address("127.0.0.1:27969"), CL_ServerStatusResponse);
    for (const ServerStatusSlot &s : clb.statuses)
        EXPECT_EQ(strstr(s.string, "\\x\\y"), nullptr);
}

// [SECTION] the cache file

namespace {

std::string CachePath() { return BaseDir() + "/" + FS_GetCurrentGameDir() + "/servercache.dat"; }

// Writes a cache file of three 32-bit header fields followed by the server arrays. A fileBytes of
// 0 means full length: 12 header bytes plus 709632, which is 4224 entries of 168 bytes. Anything
// else sets the exact length, to make truncated files.
void WriteCache(int32_t global, int32_t favorites, int32_t size, int fileBytes, bool unterminated) {
    std::vector<char> bytes(fileBytes > 0 ? fileBytes : 12 + 709632, 0);
    int32_t head[3] = {global, favorites, size};
    // The 11-byte case is shorter than the header, so the copy is limited to what the buffer
    // holds.
    memcpy(bytes.data(), head, std::min<size_t>(sizeof(head), bytes.size()));
    if (bytes.size() > 12 + 168) {
        ServerBrowserEntry e;
        memset(&e, 0, sizeof(e));
        e.address.type = NA_IP;
        e.ping = 33;
        // Fills the whole array with letters, leaving no zero byte for string functions to stop
        // at.
        memset(e.hostName, unterminated ? 'h' : 0, sizeof(e.hostName));
        memset(e.mapName, unterminated ? 'm' : 0, sizeof(e.mapName));
        memcpy(bytes.data() + 12, &e, sizeof(e));
    }
    std::ofstream(CachePath(), std::ios::binary).write(bytes.data(), (std::streamsize)bytes.size());
}

}  // namespace

TEST_F(Browser, CacheRoundTrip) {
    AskMaster();
    Deliver(MasterReply(0, 10), master, MasterList);
    strcpy(clb.globalServers[3].hostName, "kept");
    clb.numFavoriteServers = 2;
    strcpy(clb.favoriteServers[1].mapName, "t1");
    LAN_SaveCachedServers();
    // The arrays are written whole however few servers are listed: 12 + 709632 = 709644.
    EXPECT_EQ(std::filesystem::file_size(CachePath()), 709644u);
    // Wipes the state in memory, so the values checked below can only have come from the file.
    memset(&clb, 0, sizeof(clb));
    LAN_LoadCachedServers();
    EXPECT_EQ(clb.numGlobalServers, 10);
    EXPECT_EQ(clb.numFavoriteServers, 2);
    EXPECT_STREQ(clb.globalServers[3].hostName, "kept");
    EXPECT_STREQ(clb.favoriteServers[1].mapName, "t1");
}

TEST_F(Browser, BadCacheFilesAreRefusedOrClamped) {
    // Each row damages one thing. A wrong length or size field refuses the file and leaves both
    // counts 0, whereas bad counts are clamped: 5000 becomes MAX_GLOBAL_SERVERS and -3 becomes 0.
    struct Case {
        const char *what;
        int32_t global, favorites, size;
        int fileBytes;
        bool unterminated;
        int wantGlobal, wantFavorites;
    } cases[] = {
        {"11 bytes", 5, 5, 709632, 11, false, 0, 0},
        {"wrong size field", 5, 5, 709631, 0, false, 0, 0},
        {"short arrays", 5, 5, 709632, 12 + 1000, false, 0, 0},
        {"counts past the lists", 5000, 200, 709632, 0, false, MAX_GLOBAL_SERVERS, MAX_OTHER_SERVERS},
        {"negative counts", -3, -1, 709632, 0, false, 0, 0},
        {"names without a terminator", 1, 0, 709632, 0, true, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A stale count that must be replaced even when the file is refused.
        clb.numGlobalServers = 77;
        WriteCache(c.global, c.favorites, c.size, c.fileBytes, c.unterminated);
        LAN_LoadCachedServers();
        EXPECT_EQ(clb.numGlobalServers, c.wantGlobal);
        EXPECT_EQ(clb.numFavoriteServers, c.wantFavorites);
        EXPECT_EQ(clb.numGlobalServerAddresses, 0);
        if (c.unterminated) {
            // The last byte of the 32-byte name is forced to zero on loading, leaving 31 letters.
            EXPECT_EQ(strlen(clb.globalServers[0].hostName), 31u);
            EXPECT_EQ(strlen(clb.globalServers[0].mapName), 31u);
            char info[MAX_INFO_STRING];
            CL_GetServerInfoString(SB_GLOBAL, 0, info, sizeof(info));
            EXPECT_EQ(strlen(Info_ValueForKey(info, "hostname")), 31u);
        }
    }
}

TEST_F(Browser, FavouritesAddRemoveSortAndVisibility) {
    EXPECT_EQ(LAN_AddServer(SB_FAVORITES, "bravo", "127.0.0.1:27961"), 1);
    EXPECT_EQ(LAN_AddServer(SB_FAVORITES, "alpha", "127.0.0.1:27962"), 1);
    // Duplicates are judged by address, not name, and give 0; a bad source or a full list gives
    // -1.
    EXPECT_EQ(LAN_AddServer(SB_FAVORITES, "again", "127.0.0.1:27961"), 0);
    EXPECT_EQ(LAN_AddServer(7, "bad source", "127.0.0.1:27963"), -1);
    EXPECT_EQ(CL_BrowserCount(SB_FAVORITES), 2);
    EXPECT_EQ(LAN_CompareServers(SB_FAVORITES, 0, 0, 0, 1), 1);    // "bravo" after "alpha"
    EXPECT_EQ(LAN_CompareServers(SB_FAVORITES, 0, 1, 0, 1), -1);   // the other direction
    // An unknown sort key, like an index past the list on the next line, compares as equal.
    EXPECT_EQ(LAN_CompareServers(SB_FAVORITES, 9, 0, 0, 1), 0);
    EXPECT_EQ(LAN_CompareServers(SB_FAVORITES, 0, 0, 0, MAX_OTHER_SERVERS), 0);
    // Index -1 addresses the whole list, so it has to come before marking entry 1, or it would
    // clear that mark again.
    LAN_MarkServerVisible(SB_FAVORITES, -1, 0);
    LAN_MarkServerVisible(SB_FAVORITES, 1, 1);
    LAN_MarkServerVisible(SB_FAVORITES, MAX_OTHER_SERVERS, 1);   // outside: nothing
    EXPECT_EQ(clb.favoriteServers[0].visible, 0);
    EXPECT_EQ(clb.favoriteServers[1].visible, 1);
    LAN_RemoveServer(SB_FAVORITES, "127.0.0.1:27961");
    ASSERT_EQ(CL_BrowserCount(SB_FAVORITES), 1);
    // Removing entry 0 moves the later ones down, so "alpha" goes from index 1 to 0.
    EXPECT_STREQ(clb.favoriteServers[0].hostName, "alpha");
    // Fakes a full list by its count alone; the address added next is new, so the refusal comes
    // from lack of room.
    clb.numFavoriteServers = MAX_OTHER_SERVERS;
    EXPECT_EQ(LAN_AddServer(SB_FAVORITES, "full", "127.0.0.1:27964"), -1);
    LAN_ResetPings(SB_FAVORITES);
    EXPECT_EQ(clb.favoriteServers[MAX_OTHER_SERVERS - 1].ping, -1);
}

namespace {
int fakeNow;
int FakeClock() { return fakeNow; }
}  // namespace

TEST_F(Browser, PingTimesFromTheClock) {
    // The clock hook is global and has to be restored on the last line. The checks here are
    // EXPECT, which carry on after a failure; an ASSERT would return early and leave the fake
    // clock in place for later tests.
    auto saved = com_hooks.milliseconds;
    com_hooks.milliseconds = FakeClock;
    NetAddress a = Address("127.0.0.1:27961"), b = Address("127.0.0.1:27962");
    fakeNow = 100000;
    Command("ping 127.0.0.1:27961");
    // Slot 0 was sent at 100000 and is answered at 100020, giving 20; slots 1 and 2 both start at
    // 100020.
    fakeNow += 20;
    Deliver(Oob("infoResponse\n\\protocol\\71"), a, CL_ServerInfoPacket);
    Command("ping 127.0.0.1:27962");
    Deliver(Oob("infoResponse\n\\protocol\\71"), b, CL_ServerInfoPacket);   // the same millisecond
    // An unanswered slot reports its age once it reaches cl_maxPing, 0 before.
    Command("ping 127.0.0.1:27963");
    char text[64];
    int ping[3];
    CL_GetPingResult(0, text, sizeof(text), &ping[0]);
    CL_GetPingResult(1, text, sizeof(text), &ping[1]);
    CL_GetPingResult(2, text, sizeof(text), &ping[2]);
    EXPECT_EQ(ping[0], 20);
    EXPECT_EQ(ping[1], 1);
    EXPECT_EQ(ping[2], 0);
    Cvar_Set("cl_maxPing", "800");
    // Slot 2 is now 799 ms old, one short of the limit, and still reads 0; the next millisecond
    // makes it report 800.
    fakeNow += 799;
    CL_GetPingResult(2, text, sizeof(text), &ping[2]);
    EXPECT_EQ(ping[2], 0);
    fakeNow += 1;
    CL_GetPingResult(2, text, sizeof(text), &ping[2]);
    EXPECT_EQ(ping[2], 800);
    com_hooks.milliseconds = saved;
}
