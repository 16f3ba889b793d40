// Addresses and the engine's sockets on 127.0.0.1 and ::1: parsing and printing,
// the LAN rule, port fall-back, datagram limits, drop simulation, delayed
// packets on a settable clock, multicast settings and SOCKS5 replies from a
// scripted proxy.
#include "net_socket_support.h"
#include "net_test_support.h"

#include <chrono>
#include <cstring>
#include <thread>
#ifndef _WIN32
#include <netinet/tcp.h>
#endif
#ifdef MSG_NOSIGNAL
constexpr int SEND_FLAGS = MSG_NOSIGNAL;   // an engine that gave up must not kill the test
#else
constexpr int SEND_FLAGS = 0;
#endif

#include "core/checksum.h"
#include "core/sys.h"

// The packet queue takes its time from this pointer. The delay test points it at FakeClock and has
// to put Sys_ElapsedMilliseconds back, because later tests in the same process use the same
// pointer.
extern int (*net_clock)(void);
// Time-out in milliseconds for the SOCKS handshake. The test with split replies lowers it to 500
// for replies that never become complete and ends by setting 10000 again.
extern int net_socksTimeout;

namespace {

// The engine's sockets are opened once per suite, not per test, so a test that reopens them with
// other settings has to end with Reopen(). AddressTest and SocketTest are two names for this one
// class: each suite runs SetUpTestSuite for itself, and both write the same static ports.
struct Fixture : ::testing::Test {
    // The ports to ask for when opening. The engine may end up on a higher one if a port is taken,
    // which is why Reopen() reads the cvars back and Engine() uses the cvars instead of these.
    static int port, port6;
    static void SetUpTestSuite() {
        NetTest_InitCore();
        NetTest_InstallCollector();
        port = NetTest_FreePort();
        port6 = NetTest_FreePort();
        NetTest_Open("127.0.0.1", port, "::1", port6, 3);
    }
    // Cvars and the packet collector outlive a test, so leftovers are cleared here. The sockets
    // themselves are not reopened; a changed net_socksEnabled counts from the next time they are
    // opened.
    void SetUp() override {
        Cvar_Set("net_dropsim", "");
        Cvar_Set("net_socksEnabled", "0");
        NetTest_Received().clear();
    }
    // Back to the standard sockets after a test that changed them.
    static void Reopen() {
        // The cvars come before NetTest_Open because opening acts on them: with SOCKS still
        // enabled it would try the proxy again. The 3 asks for IPv4 and IPv6 together, where 2
        // leaves IPv4 out, and it also clears the bit 8 that a bad multicast address sets in
        // net_enabled.
        Cvar_Set("net_socksEnabled", "0");
        Cvar_Set("net_mcast6addr", "ff04::5e2b:9c41:70d3:8a66");
        NetTest_Open("127.0.0.1", port, "::1", port6, 3);
        port = Cvar_IntegerValue("net_port");
        port6 = Cvar_IntegerValue("net_port6");
    }
    static NetAddress Engine(bool ip6 = false) {
        return NetTest_Address(ip6 ? Com_TempFormat("[::1]:%i", Cvar_IntegerValue("net_port6"))
                                   : Com_TempFormat("127.0.0.1:%i", Cvar_IntegerValue("net_port")));
    }
};
int Fixture::port, Fixture::port6;

using AddressTest = Fixture;
using SocketTest = Fixture;

// The result tells how the port was found: 0 means the text did not resolve for the family, 2
// means an address without a port, which gets 27960, and 1 covers the rest, including plain
// "localhost", which becomes the loopback type unless a family is asked for.
TEST_F(AddressTest, ParseAndPrint) {
    struct Case { const char *text; NetAddressType family; int result; NetAddressType type; int port; const char *printed; };
    // Ports are cut to 16 bits, so 99999 becomes 99999 - 65536 = 34463. A written port 0 stays 0
    // and still returns 1, so it is not mistaken for a missing one. A bare "::1" has to be read as
    // an address, not as a host followed by port 1.
    const Case cases[] = {
        { "localhost", NA_UNSPEC, 1, NA_LOOPBACK, 0, "loopback" },
        { "localhost:27961", NA_IP, 1, NA_IP, 27961, "127.0.0.1:27961" },
        { "127.0.0.1", NA_UNSPEC, 2, NA_IP, 27960, "127.0.0.1:27960" },
        { "[::1]:27961", NA_UNSPEC, 1, NA_IP6, 27961, "[::1]:27961" },
        { "[::1]", NA_UNSPEC, 2, NA_IP6, 27960, "[::1]:27960" },
        { "::1", NA_UNSPEC, 2, NA_IP6, 27960, "[::1]:27960" },
        { "1.2.3.4:99999", NA_UNSPEC, 1, NA_IP, 34463, "1.2.3.4:34463" },
        { "10.0.0.1:0", NA_IP, 1, NA_IP, 0, "10.0.0.1:0" },
        { "::1", NA_IP, 0, NA_BAD, 0, "bad address" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        NetAddress a;
        PrintCapture cap;   // resolution errors are printed, not raised
        EXPECT_EQ(NET_StringToAdr(c.text, &a, c.family), c.result);
        EXPECT_EQ(a.type, c.type);
        // Loopback and bad addresses carry no meaningful port, so only the two IP families are
        // compared; the port is stored in network order.
        if (c.type == NA_IP || c.type == NA_IP6) {
            EXPECT_EQ(ntohs(a.port), c.port);
        }
        EXPECT_STREQ(NET_AdrToStringWithPort(&a), c.printed);
    }
    // The type alone picks the text here, as the address bytes are all zero.
    NetAddress bot{};
    bot.type = NA_BOT;
    EXPECT_STREQ(NET_AdrToString(&bot), "bot");
    // Without the port, an IPv6 address is printed without its brackets too.
    NetAddress a = NetTest_Address("[::1]:5");
    EXPECT_STREQ(NET_AdrToString(&a), "::1");
}

TEST_F(AddressTest, LanRuleAndMaskedCompare) {
    struct Case { const char *text; bool lan; };
    const Case cases[] = {
        { "172.31.255.255", true }, { "172.32.0.1", false }, { "172.16.0.0", true }, { "172.15.255.255", false },
        { "10.200.1.1", true }, { "192.168.7.7", true }, { "192.169.0.1", false }, { "127.5.5.5", true },
        { "8.8.8.8", false }, { "fe80::1", true }, { "febf::1", true }, { "fec0::1", false },
        { "fd00::1", true }, { "fc00::1", true }, { "2001:db8::1", false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        NetAddress a = NetTest_Address(c.text);
        EXPECT_EQ(NET_IsLANAddress(&a), c.lan);
    }
    // A loopback address has no IP bytes to test, so its type has to be enough.
    NetAddress loop{};
    loop.type = NA_LOOPBACK;
    EXPECT_TRUE(NET_IsLANAddress(&loop));

    // The first two bytes agree, so 16 bits match. The third bytes are 2 (00000010) and 200
    // (11001000), which differ in their top bit, the 17th of the address, so a mask of 17 already
    // fails. The ports differ as well and must not matter to the masked compare.
    NetAddress x = NetTest_Address("10.1.2.3:1"), y = NetTest_Address("10.1.200.3:2");
    EXPECT_TRUE(NET_CompareBaseAdrMask(&x, &y, 16));
    EXPECT_FALSE(NET_CompareBaseAdrMask(&x, &y, 17));
    EXPECT_TRUE(NET_CompareBaseAdrMask(&x, &y, -5));   // a negative count compares nothing
    EXPECT_FALSE(NET_CompareBaseAdr(&x, &y));
    // Same address on another port: the base compare ignores the port, the full compare does not.
    NetAddress x2 = NetTest_Address("10.1.2.3:9");
    EXPECT_TRUE(NET_CompareBaseAdr(&x, &x2));
    EXPECT_FALSE(NET_CompareAdr(&x, &x2));
    NetAddress v6 = NetTest_Address("[::1]:1");
    EXPECT_FALSE(NET_CompareBaseAdr(&x, &v6));
    // Equal types are not enough: broadcast has no address to compare, so the answer is false
    // along with a message. The message names the mask function although NET_CompareBaseAdr was
    // called, which shows that the latter goes through it.
    NetAddress b1{}, b2{};
    b1.type = b2.type = NA_BROADCAST;
    PrintCapture cap;
    EXPECT_FALSE(NET_CompareBaseAdr(&b1, &b2));
    EXPECT_EQ(cap.text(), "NET_CompareBaseAdrMask: bad address type\n");
}

// The occupier holds the base port for the whole test, so the engine's first bind fails and it
// moves on to base + 1. The expected text pins the order: attempt, warning, next attempt. The test
// relies on base + 1 being free.
TEST_F(SocketTest, PortFallbackWhenTaken) {
    int base = NetTest_FreePort();
    RawSocket occupier(false, base);
    ASSERT_TRUE(occupier.ok());
    {
        PrintCapture cap;
        NetTest_Open("127.0.0.1", base, "::1", port6, 3);
        std::string text = cap.text();
        EXPECT_NE(text.find(Com_TempFormat("Opening IP socket: 127.0.0.1:%i\nWARNING: NET_IPSocket: bind: WSAEADDRINUSE\n"
                                           "Opening IP socket: 127.0.0.1:%i\n", base, base + 1)),
                  std::string::npos) << text;
    }
    EXPECT_EQ(Cvar_IntegerValue("net_port"), base + 1);
    Reopen();
}

// The longest datagram the engine accepts is MAX_MSGLEN - 1 bytes; one of exactly MAX_MSGLEN is
// refused just like a much larger one. Each family is checked on its own socket, in both
// directions.
TEST_F(SocketTest, DatagramLimitsAndSources) {
    for (bool ip6 : {false, true}) {
        SCOPED_TRACE(ip6 ? "ip6" : "ip");
        RawSocket peer(ip6);
        ASSERT_TRUE(peer.ok());
        NetAddress engine = Engine(ip6);
        static uint8_t big[20000];
        memset(big, 'b', sizeof(big));
        NetTest_Received().clear();
        ASSERT_TRUE(peer.sendTo(engine, big, MAX_MSGLEN - 1));
        ASSERT_TRUE(NetTest_PumpUntil([] { return !NetTest_Received().empty(); }, 3000));
        // This reference points into the collector and is dead once the list is cleared below; the
        // steps after that use expect, which is a value of its own.
        const ReceivedPacket &p = NetTest_Received()[0];
        EXPECT_EQ(p.bytes.size(), size_t(MAX_MSGLEN - 1));
        NetAddress expect = peer.address();
        EXPECT_TRUE(NET_CompareAdr(&p.from, &expect)) << NET_AdrToStringWithPort(&p.from);

        // The message appears when the datagram is dropped, so the wait ends on printed text, not
        // on a received packet. A time-out needs no check of its own, since the text compare then
        // fails.
        for (int size : {MAX_MSGLEN, 20000}) {
            NetTest_Received().clear();
            PrintCapture cap;
            ASSERT_TRUE(peer.sendTo(engine, big, size));
            NetTest_PumpUntil([&] { return !cap.text().empty(); }, 3000);
            EXPECT_EQ(cap.text(), Com_TempFormat("Oversize packet from %s\n", ip6 ? "::1" : "127.0.0.1"));
            EXPECT_TRUE(NetTest_Received().empty());
        }
        // And the other way.
        Sys_SendPacket(5, "hello", &expect);
        char reply[16];
        NetAddress from;
        // The source has to be the very address and port the engine listens on, because a peer
        // answers to wherever a datagram came from.
        ASSERT_EQ(peer.receive(reply, sizeof(reply), &from, 3000), 5);
        EXPECT_TRUE(NET_CompareAdr(&from, &engine));
    }
}

TEST_F(SocketTest, DropSimulation) {
    RawSocket peer;
    NetAddress engine = Engine();
    struct Case { const char *value; int low, high; };
    // At 50 percent, 200 packets leave 100 on average with a standard deviation of about 7 (the
    // root of 200 * 0.5 * 0.5), so 60 to 140 is more than five deviations either way and chance
    // hardly ever fails the test. The other values must lose nothing: 150 is out of range and
    // counts as off, not as dropping everything.
    const Case cases[] = { { "50", 60, 140 }, { "0", 200, 200 }, { "", 200, 200 }, { "150", 200, 200 } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        Cvar_Set("net_dropsim", c.value);
        NetTest_Received().clear();
        for (int i = 0; i < 200; i++) {
            peer.sendTo(engine, &i, sizeof(i));
            // Reading after every 20 packets keeps the socket's receive buffer from filling up;
            // packets lost there would look like simulated drops. The predicate stays false, so
            // the pump runs for its full 20 ms.
            if (i % 20 == 19)
                NetTest_PumpUntil([] { return false; }, 20);
        }
        NetTest_PumpUntil([] { return false; }, 100);
        int n = int(NetTest_Received().size());
        EXPECT_GE(n, c.low);
        EXPECT_LE(n, c.high);
    }
    Cvar_Set("net_dropsim", "");
}

// The time FakeClock reports, in milliseconds. It moves only when the test assigns it, so the
// moment of release can be checked to the millisecond.
int fakeNow;
int FakeClock() { return fakeNow; }

// A packet becomes due at the time of sending plus the delay divided by the timescale, and leaves
// only once the clock is past that. With 150 ms at timescale 0.5 the wait is 300: sent at 100000,
// still held at 100300, gone at 100301. A delay of 5000 is cut to 999.
TEST_F(SocketTest, DelayedPacketsLeaveInOrderAfterTheirTime) {
    RawSocket peer;
    NetAddress to = peer.address();
    net_clock = FakeClock;
    struct Case { const char *delay, *timescale; int releaseAfter; };
    const Case cases[] = {
        { "150", "0.5", 300 }, { "150", "1", 150 }, { "5000", "1", 999 },
        { "150", "0", 150 },   // timescale 0 while no server runs: unscaled, no division by zero
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.delay << " ms at timescale " << c.timescale);
        Cvar_Set("sv_packetdelay", c.delay);
        Cvar_Set("timescale", c.timescale);
        // The clock jumps back here for each case, which works because the case before has drained
        // its three packets from the queue. The one-byte packets '1' to '3' make their order
        // visible.
        fakeNow = 100000;
        for (char k = '1'; k <= '3'; k++)
            NET_SendPacket(NS_SERVER, 1, &k, &to);
        char got[4];
        fakeNow += c.releaseAfter;
        NET_FlushPacketQueue();
        // The socket is real even though the clock is not, so this waits 50 real milliseconds to
        // see that nothing was sent.
        EXPECT_EQ(peer.receive(got, 4, nullptr, 50), -1);   // due, but not strictly past
        fakeNow += 1;
        NET_FlushPacketQueue();
        for (char k = '1'; k <= '3'; k++) {
            ASSERT_EQ(peer.receive(got, 4, nullptr, 2000), 1);
            EXPECT_EQ(got[0], k);
        }
    }
    // Both cvars act on the whole engine, so later tests would otherwise run with delayed packets
    // or a scaled clock.
    Cvar_Set("sv_packetdelay", "0");
    Cvar_Set("timescale", "1");
    net_clock = Sys_ElapsedMilliseconds;
}

TEST_F(SocketTest, MulticastSettings) {
    {
        PrintCapture cap;
        // An empty group address cannot be parsed. The restart then warns and sets bit 8 in
        // net_enabled, which switches multicast off until the value is written again; the checks
        // below depend on that bit.
        Cvar_Set("net_mcast6addr", "");
        NET_Restart_f();
        EXPECT_NE(cap.text().find("WARNING: NET_JoinMulticast6: Incorrect multicast address given, please set cvar "
                                  "net_mcast6addr to a sane value.\n"), std::string::npos);
    }
    EXPECT_EQ(Cvar_IntegerValue("net_enabled") & 8, 8);
    {
        PrintCapture cap;
        NET_JoinMulticast6();   // disabled: nothing at all
        // A send to the multicast type has to be dropped without a message while the bit is set;
        // the group's address bytes are left at zero.
        NetAddress group{};
        group.type = NA_MULTICAST6;
        Sys_SendPacket(3, "abc", &group);
        EXPECT_EQ(cap.text(), "");
    }
    Reopen();
    EXPECT_EQ(Cvar_IntegerValue("net_enabled") & 8, 0);
    // The container may or may not allow the join; either outcome is handled.
    PrintCapture cap;
    NET_JoinMulticast6();
    NET_LeaveMulticast6();
    std::string text = cap.text();
    // Only the start of the output is checked: if anything was printed, the first message has to
    // be the failed join.
    EXPECT_TRUE(text.empty() || text.find("NET_JoinMulticast6: Couldn't") == 0) << text;
}

TEST_F(SocketTest, BroadcastWithoutIPv4SocketSendsNothing) {
    RawSocket peer;
    NetAddress ip = peer.address();
    // The 2 opens the IPv6 socket alone. Both a broadcast and a plain send to an IPv4 peer then
    // have no socket to leave through, and both have to be dropped quietly instead of reporting a
    // socket error.
    NetTest_Open("127.0.0.1", port, "::1", port6, 2);
    PrintCapture cap;
    NetAddress b{};
    b.type = NA_BROADCAST;
    b.port = htons(uint16_t(port));
    Sys_SendPacket(4, "ping", &b);
    Sys_SendPacket(4, "ping", &ip);
    EXPECT_EQ(cap.text(), "");
    char got[8];
    EXPECT_EQ(peer.receive(got, sizeof(got), nullptr, 100), -1);
    Reopen();
}

// ---------------------------------------------------------------------------
// SOCKS5 replies from a scripted proxy: each bad reply prints its text and
// leaves the direct socket in use.
// ---------------------------------------------------------------------------
class ScriptedProxy {
public:
    // Port 0 lets the system choose a free port, which getsockname then reads back. The socket is
    // already listening when the constructor returns, so the engine cannot connect too early.
    // Serving needs its own thread because NET_Restart_f blocks the test's thread during the
    // handshake.
    explicit ScriptedProxy(std::vector<std::vector<uint8_t>> replies) : replies_(std::move(replies)) {
        listen_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        struct sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_, reinterpret_cast<struct sockaddr *>(&a), sizeof(a));
        listen(listen_, 1);
        NetSockLen len = sizeof(a);
        getsockname(listen_, reinterpret_cast<struct sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedProxy() {
        // The thread selects and accepts on the listening socket, so it has to end before that
        // socket is closed.
        thread_.join();
        NetSock_Close(listen_);
    }
    int port() const { return port_; }
    std::string requests() const { return requests_; }
private:
    // Plays the script in step with the engine: one recv is taken as one request and answered with
    // the next reply. Waits are given in microseconds, so the first lasts up to 5 seconds.
    void Serve() {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(listen_, &set);
        if (NetSock_Select(listen_, &set, 5000000) <= 0)
            return;   // never contacted
        NetSocket c = accept(listen_, nullptr, nullptr);
        for (const std::vector<uint8_t> &r : replies_) {
            char in[1024];
            int n = int(recv(c, in, sizeof(in), 0));
            if (n <= 0)
                break;
            requests_.append(in, size_t(n));
            send(c, reinterpret_cast<const char *>(r.data()), int(r.size()), 0);
        }
        // Take the next request before closing, so the close is orderly, not a reset.
        FD_ZERO(&set);
        FD_SET(c, &set);
        // Closing a TCP socket with unread data makes the system send a reset, which can also
        // discard a reply the engine has not read yet. With an empty script this is where the
        // greeting itself is taken.
        if (NetSock_Select(c, &set, 1000000) > 0) {
            char in[1024];
            recv(c, in, sizeof(in), 0);
        }
        NetSock_Close(c);
    }
    NetSocket listen_;
    int port_ = 0;
    std::vector<std::vector<uint8_t>> replies_;
    std::string requests_;
    std::thread thread_;
};

TEST_F(SocketTest, MalformedSocksRepliesFallBackToTheDirectSocket) {
    // In SOCKS5 {5, 0} picks no authentication and {5, 2} picks user name and password. The answer
    // to those has a version byte of its own, so {1, 0} is success and {1, 1} a refusal.
    const std::vector<uint8_t> ok = {5, 0}, authOk = {5, 2}, authGood = {1, 0};
    struct Case { const char *id; const char *user, *pass; std::vector<std::vector<uint8_t>> replies; const char *text; };
    // Each script is right up to the reply under test, so the expected text names the step that
    // failed. The associate reply holds version, result, a reserved byte, address type, address
    // and port: result 1 gives "denied: 1", and type 3, a host name, gives "not IPV4: 3".
    const Case cases[] = {
        { "one-byte greeting reply", "", "", { {5} }, "NET_OpenSocks: bad response\n" },
        { "wrong version", "", "", { {4, 0} }, "NET_OpenSocks: bad response\n" },
        { "no acceptable method", "", "", { {5, 0xff} }, "NET_OpenSocks: request denied\n" },
        { "closed after greeting", "", "", { }, "NET_OpenSocks: bad response\n" },
        { "authentication refused", "user", "s3cret-pw", { authOk, {1, 1} }, "NET_OpenSocks: authentication failed\n" },
        { "short authentication reply", "user", "s3cret-pw", { authOk, {1} }, "NET_OpenSocks: bad response\n" },
        { "associate refused", "", "", { ok, {5, 1, 0, 1, 127, 0, 0, 1, 0, 80} }, "NET_OpenSocks: request denied: 1\n" },
        { "relay by name", "user", "s3cret-pw", { authOk, authGood, {5, 0, 0, 3, 4, 'h', 'o', 's', 't', 0, 80} },
          "NET_OpenSocks: relay address is not IPV4: 3\n" },
        { "associate reply cut short", "", "", { ok, {5, 0, 0, 1, 127, 0} }, "NET_OpenSocks: bad response\n" },
        { "associate reply of two bytes", "", "", { ok, {5, 0} }, "NET_OpenSocks: bad response\n" },
    };
    RawSocket peer;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        std::string text;
        {
            // The proxy lives only in this block. Its destructor waits for the thread, so the
            // checks after the block run with the proxy gone and show that the engine no longer
            // needs it.
            ScriptedProxy proxy(c.replies);
            Cvar_Set("net_socksServer", "127.0.0.1");
            Cvar_SetInteger("net_socksPort", proxy.port());
            Cvar_Set("net_socksUsername", c.user);
            Cvar_Set("net_socksPassword", c.pass);
            Cvar_Set("net_socksEnabled", "1");
            PrintCapture cap;
            NET_Restart_f();
            text = cap.text();
            if (c.pass[0]) {
                // The sub-negotiation carried the password; nothing printed it.
                EXPECT_NE(proxy.requests().find(c.pass), std::string::npos);
            }
        }
        // The error has to follow the opening line directly, with no other message in between.
        EXPECT_NE(text.find("Opening connection to SOCKS server.\n" + std::string(c.text)), std::string::npos) << text;
        EXPECT_EQ(text.find("s3cret-pw"), std::string::npos);
        // Direct: the peer sees the engine's own port as the source.
        NetAddress to = peer.address(), from;
        Sys_SendPacket(6, "direct", &to);
        char got[16];
        ASSERT_EQ(peer.receive(got, sizeof(got), &from, 3000), 6);
        EXPECT_EQ(ntohs(from.port), Cvar_IntegerValue("net_port"));
    }
    // Credentials that do not fit their length byte: refused before connecting.
    std::string longName(300, 'u');
    // A length of 300 stored in one byte would become 300 - 256 = 44, and the rest of the name
    // would be taken for the fields after it.
    Cvar_Set("net_socksUsername", longName.c_str());
    Cvar_Set("net_socksPassword", "x");
    PrintCapture cap;
    // SOCKS is still enabled from the last case, so this restart does reach the credential check.
    // No opening line may appear, as the check comes before any connection.
    NET_Restart_f();
    EXPECT_NE(cap.text().find("WARNING: NET_OpenSocks: SOCKS user names and passwords are limited to 255 bytes\n"),
              std::string::npos);
    EXPECT_EQ(cap.text().find("Opening connection to SOCKS server."), std::string::npos);
    Cvar_Set("net_socksUsername", "");
    Cvar_Set("net_socksPassword", "");
    Reopen();
}

// A proxy that sends each reply in pieces, one TCP segment each, and after the
// last reply holds the link open for a while, noting whether the engine closed it first.
class PiecewiseProxy {
public:
    using Reply = std::vector<std::vector<uint8_t>>;
    // Sets up its socket the same way as ScriptedProxy, but each reply is a list of pieces. holdMs
    // is how long the link stays open after the last one.
    PiecewiseProxy(std::vector<Reply> replies, int holdMs) : replies_(std::move(replies)), holdMs_(holdMs) {
        listen_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        struct sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_, reinterpret_cast<struct sockaddr *>(&a), sizeof(a));
        listen(listen_, 1);
        NetSockLen len = sizeof(a);
        getsockname(listen_, reinterpret_cast<struct sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~PiecewiseProxy() {
        // engineClosedFirst() may have joined the thread already, and joining a second time would
        // throw.
        if (thread_.joinable())
            thread_.join();
        NetSock_Close(listen_);
    }
    int port() const { return port_; }
    // Joining first makes the flag final before it is read, so this can block for the whole hold
    // time. It can be called only once, since a joined thread cannot be joined again.
    bool engineClosedFirst() {
        thread_.join();
        return engineClosedFirst_;
    }
private:
    void Serve() {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(listen_, &set);
        if (NetSock_Select(listen_, &set, 5000000) <= 0)
            return;
        NetSocket c = accept(listen_, nullptr, nullptr);
        int one = 1;
        // Without this the system may hold back a small piece and merge it with the next. Together
        // with the pause after each send, it makes the engine see partial replies.
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&one), sizeof(one));
        for (const Reply &r : replies_) {
            char in[1024];
            if (recv(c, in, sizeof(in), 0) <= 0)
                break;
            for (const std::vector<uint8_t> &piece : r) {
                // The engine may have given up between two pieces. The send then merely fails, and
                // its result is not needed.
                send(c, reinterpret_cast<const char *>(piece.data()), int(piece.size()), SEND_FLAGS);
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
        }
        FD_ZERO(&set);
        FD_SET(c, &set);
        // Silence for the whole hold time leaves the flag false. If the socket becomes readable, a
        // result of 0 or less means the engine closed the link, while data would mean it was still
        // talking.
        if (NetSock_Select(c, &set, holdMs_ * 1000) > 0) {
            char in[16];
            engineClosedFirst_ = recv(c, in, sizeof(in), 0) <= 0;
        }
        NetSock_Close(c);
    }
    NetSocket          listen_;
    int                port_ = 0;
    std::vector<Reply> replies_;
    int                holdMs_;
    bool               engineClosedFirst_ = false;
    std::thread        thread_;
};

TEST_F(SocketTest, SocksRepliesInPiecesAreReadToTheirFullLength) {
    // The relay socket stands in for the proxy's UDP side, and peer is the final destination.
    // Whichever of the two receives the datagram shows which way the engine sent it.
    RawSocket relay, peer;
    // The relay's port in network order for the associate reply, high byte first: port 40000 is
    // 0x9C40, so the bytes are 156 and 64.
    const uint8_t rp[2] = {uint8_t(relay.port() >> 8), uint8_t(relay.port())};
    using Reply = PiecewiseProxy::Reply;
    struct Case {
        const char        *id;
        const char        *user, *pass;
        std::vector<Reply> replies;
        const char        *text;   // none: the relay carries the traffic
    };
    // The outer braces hold replies and the inner ones their pieces. An associate reply with an
    // IPv4 address is ten bytes in total, however it is split. "Every byte a segment" makes 14
    // pieces, which at 30 ms each take at least 420 ms.
    const Case cases[] = {
        {"greeting and associate split", "", "",
         {{{5}, {0}}, {{5, 0}, {0, 1, 127, 0}, {0, 1, rp[0], rp[1]}}}, nullptr},
        {"every byte a segment", "user", "s3cret-pw",
         {{{5}, {2}}, {{1}, {0}}, {{5}, {0}, {0}, {1}, {127}, {0}, {0}, {1}, {rp[0]}, {rp[1]}}}, nullptr},
        {"refusal in pieces", "", "", {{{5, 0}}, {{5}, {1}, {0, 1, 0, 0, 0, 0, 0, 0}}},
         "NET_OpenSocks: request denied: 1\n"},
        {"relay by name in pieces", "", "", {{{5, 0}}, {{5, 0}, {0}, {3, 4, 'h', 'o', 's', 't', 0, 80}}},
         "NET_OpenSocks: relay address is not IPV4: 3\n"},
        {"greeting cut, link held open", "", "", {{{5}}}, "NET_OpenSocks: bad response\n"},
        {"associate cut, link held open", "", "", {{{5, 0}}, {{5, 0, 0, 1}, {127, 0}}}, "NET_OpenSocks: bad response\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        // A cut reply is waited out on a short time-out; whole replies, paced by the
        // proxy, take the default one, which a loaded machine's pacing stays within.
        net_socksTimeout = c.text && strstr(c.text, "bad response") ? 500 : 10000;
        // A cut reply waits out the time-out while the proxy holds the link much longer.
        PiecewiseProxy proxy(c.replies, c.text ? 4000 : 200);
        Cvar_Set("net_socksServer", "127.0.0.1");
        Cvar_SetInteger("net_socksPort", proxy.port());
        Cvar_Set("net_socksUsername", c.user);
        Cvar_Set("net_socksPassword", c.pass);
        Cvar_Set("net_socksEnabled", "1");
        PrintCapture cap;
        NET_Restart_f();
        std::string text = cap.text();
        NetAddress to = peer.address(), from;
        Sys_SendPacket(5, "hello", &to);
        char got[32];
        if (!c.text) {
            EXPECT_EQ(text.find("NET_OpenSocks:"), std::string::npos) << text;
            int n = relay.receive(got, sizeof(got), &from, 3000);
            // A relayed datagram carries a ten-byte header before the five bytes of "hello": two
            // reserved bytes, a fragment number, address type 1, four address bytes and two for
            // the port. The header names the destination, and its port is compared raw because
            // both sides are in network order.
            EXPECT_EQ(n, 15);
            if (n == 15) {
                EXPECT_EQ(std::string(got, 4), std::string("\0\0\0\1", 4));
                EXPECT_EQ(memcmp(got + 4, to.ip, 4), 0);
                EXPECT_EQ(memcmp(got + 8, &to.port, 2), 0);
                EXPECT_EQ(std::string(got + 10, 5), "hello");
            }
        } else {
            EXPECT_NE(text.find("Opening connection to SOCKS server.\n" + std::string(c.text)), std::string::npos) << text;
            EXPECT_EQ(peer.receive(got, sizeof(got), &from, 3000), 5);
            EXPECT_EQ(ntohs(from.port), Cvar_IntegerValue("net_port"));
            // A cut reply is abandoned after 500 ms while the proxy holds on for 4000, so the
            // engine has to be the one that closes. If it kept the dead link open, this would be
            // false.
            EXPECT_TRUE(proxy.engineClosedFirst());
        }
        Cvar_Set("net_socksEnabled", "0");
    }
    net_socksTimeout = 10000;
    Cvar_Set("net_socksUsername", "");
    Cvar_Set("net_socksPassword", "");
    Reopen();
}

TEST_F(SocketTest, SocksPasswordIsHiddenFromModules) {
    Cvar_Set("net_socksPassword", "hidden-value");
    uint32_t flags = Cvar_GetFlags("net_socksPassword");
    EXPECT_TRUE(flags & CVAR_PRIVATE);
    EXPECT_FALSE(flags & CVAR_ARCHIVE);
    char buf[64];
    // The last argument names the flags to hold back, so the result is an empty string although
    // the cvar has a value.
    Cvar_StringValueFiltered("net_socksPassword", buf, sizeof(buf), CVAR_PRIVATE);
    EXPECT_STREQ(buf, "");
    Cvar_Set("net_socksPassword", "");
}

} // namespace

// The challenge hash of an address takes the address bytes its type names.
TEST(Address, ChallengeHash) {
    const uint8_t ip[4] = {10, 0, 0, 1};
    // 0x6d38 is 27960, written in the byte order in which NetAddress keeps its port.
    const uint8_t port1[2] = {0x6d, 0x38};
    uint32_t a = Com_ChallengeHashBytes(ip, 4, port1, 7);
    NetAddress v4 = {};
    v4.type = NA_IP;
    memcpy(v4.ip, ip, 4);
    memcpy(&v4.port, port1, 2);
    EXPECT_EQ(NET_ChallengeHash(&v4, 7), a);
    v4.ip[5] = 9;  // bytes past the IPv4 address do not count
    EXPECT_EQ(NET_ChallengeHash(&v4, 7), a);
    // The copy still holds the 9 in ip[5]. It has to count now, since an IPv6 address takes all 16
    // bytes.
    NetAddress v6 = v4;
    v6.type = NA_IP6;
    EXPECT_EQ(NET_ChallengeHash(&v6, 7), Com_ChallengeHashBytes(v6.ip, 16, port1, 7));
    NetAddress loop = v4, bot = v4;
    loop.type = NA_LOOPBACK;
    bot.type = NA_BOT;
    // Neither type has address bytes, so only the port and the challenge go into the hash. The 77
    // would set the two hashes apart if the bytes were used.
    bot.ip[0] = 77;
    EXPECT_EQ(NET_ChallengeHash(&loop, 7), NET_ChallengeHash(&bot, 7));
    EXPECT_EQ(NET_ChallengeHash(&loop, 7), Com_ChallengeHashBytes(nullptr, 0, port1, 7));
}
