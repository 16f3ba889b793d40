// Channel traffic between two engine processes over UDP on 127.0.0.1 and ::1,
// with the peer native or under Wine, and through real SOCKS5 servers: dante
// relaying the datagrams, microsocks checking user and password.
#include "net_socket_support.h"
#include "net_test_support.h"

#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/sys.h"

extern char **environ;

namespace {

// Has to equal the constant of the same name in net_peer.cpp, because each program passes its own
// copy to Netchan_Setup.
constexpr int PEER_CHALLENGE = 0x600DF00D;

// The peer program: prints its start-up and "ready <port> <port6>".
class PeerProcess {
public:
    // Returns once the peer has its sockets open. The command goes through a shell, so the
    // launcher may consist of several words, such as a script and the program it runs. The free
    // ports are only a request; the ones in use come from the "ready" line. The final 120 is the
    // peer's time limit in seconds.
    PeerProcess(const std::string &launcher, const char *ip, const char *ip6, int enabled) {
        std::string cmd = launcher + " " + ip + " " + ip6 + " " + std::to_string(NetTest_FreePort()) + " " +
                          std::to_string(NetTest_FreePort()) + " " + std::to_string(enabled) + " 120";
        pipe_ = popen(cmd.c_str(), "r");
        char line[512];
        // If the peer exits early, the loop ends at end of file with port_ still 0. ready() is
        // then false, and output_ holds what the peer printed for the failure message.
        while (pipe_ && fgets(line, sizeof(line), pipe_)) {
            output_ += line;
            if (sscanf(line, "ready %d %d", &port_, &port6_) == 2)
                break;
        }
    }
    ~PeerProcess() {
        // pclose waits for the peer to exit, which happens after "quit" or at its time limit. A
        // test that fails before Exchange gets to send "quit" can therefore wait here for up to
        // two minutes.
        if (pipe_)
            pclose(pipe_);
    }
    bool ready() const { return port_ > 0; }
    int port() const { return port_; }
    int port6() const { return port6_; }
    const std::string &output() const { return output_; }
private:
    FILE *pipe_ = nullptr;
    int port_ = 0, port6_ = 0;
    std::string output_;
};

// A proxy server started for one test and stopped with it.
class ServerProcess {
public:
    // The arguments are taken by value because argv points into these strings, which have to live
    // until the spawn call returns. The first must be a full path, as posix_spawn does not search
    // PATH.
    explicit ServerProcess(std::vector<std::string> args) {
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~ServerProcess() {
        // The check matters: kill with a pid of -1 would signal every process the user may signal.
        // Waiting after the signal reaps the child and ensures it is gone before the test goes on
        // to remove its files.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Says only that the process was created. A server that exits at once over a bad configuration
    // also counts, so WaitForListener is the test of readiness.
    bool started() const { return pid_ > 0; }
private:
    pid_t pid_ = -1;
};

// Waits until something listens on the TCP port.
bool WaitForListener(int port) {
    // Up to 100 attempts with 50 ms between them, about 5 seconds in all. Each one uses a new
    // socket, since a socket whose connect failed cannot be relied on for another try.
    for (int i = 0; i < 100; i++) {
        NetSocket s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        struct sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        bool ok = connect(s, reinterpret_cast<struct sockaddr *>(&a), sizeof(a)) == 0;
        NetSock_Close(s);
        if (ok)
            return true;
        usleep(50000);
    }
    return false;
}

// The packet handler is a plain function without a context argument, so the channel and the echoes
// it collects live at file scope.
NetChannel clientChannel;
std::vector<std::vector<uint8_t>> echoes;

void ClientPacket(const NetAddress *from, msg_t *msg) {
    if (!NET_CompareAdr(from, &clientChannel.remoteAddress))
        return;
    // Netchan_Process is true only when a message is whole, so a message sent in fragments adds a
    // single entry. The bytes from readcount to cursize are the payload behind the channel header.
    if (Netchan_Process(&clientChannel, msg))
        echoes.emplace_back(msg->data + msg->readcount, msg->data + msg->cursize);
}

// SetUp opens no sockets: the SOCKS tests have to set their cvars first, because the handshake
// takes place while OpenClient() opens them.
struct ProcessTest : ::testing::Test {
    static void SetUpTestSuite() { NetTest_InitCore(); }
    void SetUp() override {
        NET_SetPacketHandlers(ClientPacket, ClientPacket);
        Cvar_Set("net_socksEnabled", "0");
        Cvar_Set("net_socksUsername", "");
        Cvar_Set("net_socksPassword", "");
    }
    void OpenClient() { NetTest_Open("127.0.0.1", NetTest_FreePort(), "::1", NetTest_FreePort(), 3); }

    // Sends the messages, expects each back unchanged, then tells the peer to stop.
    void Exchange(const char *peerAddress) {
        NetAddress peer = NetTest_Address(peerAddress);
        ASSERT_NE(peer.type, NA_BAD);
        // A new channel for each exchange starts the sequence numbers afresh, matching the new
        // peer process, which sets up its own end when the first packet arrives.
        Netchan_Setup(NS_CLIENT, &clientChannel, &peer, 0x4711, PEER_CHALLENGE, false);
        std::mt19937 rng(TestSeed());
        for (int length : {1299, 1300, 2700, 1, 5000, 2600}) {
            SCOPED_TRACE(testing::Message() << length << " bytes to " << peerAddress);
            std::vector<uint8_t> data(static_cast<size_t>(length));
            for (uint8_t &c : data)
                c = uint8_t(rng());
            echoes.clear();
            Netchan_Transmit(&clientChannel, length, data.data());
            // A long message leaves in fragments, and the peer answers only when it has all of
            // them, so the rest is sent before waiting. Nothing is sent again after a loss: a
            // missing datagram shows up as the time-out below.
            while (clientChannel.unsentFragments)
                Netchan_SendFragment(&clientChannel);
            ASSERT_TRUE(NetTest_PumpUntil([] { return !echoes.empty(); }, 10000));
            EXPECT_EQ(echoes[0], data);
        }
        // The peer stops on exactly these four bytes and sends no echo, so there is none to wait
        // for.
        Netchan_Transmit(&clientChannel, 4, reinterpret_cast<const uint8_t *>("quit"));
    }
};

std::string NativePeer() { return NET_PEER_PATH; }

TEST_F(ProcessTest, TwoProcessesOverIPv4AndIPv6) {
    // One client socket pair serves both peers. Each block starts its own peer, because Exchange
    // ends by stopping it.
    OpenClient();
    {
        PeerProcess peer(NativePeer(), "127.0.0.1", "::1", 3);
        ASSERT_TRUE(peer.ready()) << peer.output();
        Exchange(Com_TempFormat("127.0.0.1:%i", peer.port()));
    }
    {
        PeerProcess peer(NativePeer(), "127.0.0.1", "::1", 3);
        ASSERT_TRUE(peer.ready()) << peer.output();
        Exchange(Com_TempFormat("[::1]:%i", peer.port6()));
    }
}

TEST_F(ProcessTest, WinePeerTalksToNativeProcess) {
    const char *src = getenv("VORN_SOURCE_DIR");
    int tried = 0;
    for (const char *preset : {"win64", "win32"}) {
        std::string exe = std::string(src ? src : ".") + "/build/" + preset + "/tests/net/net_peer.exe";
        struct stat st;
        // A missing build is passed over, so either preset alone is enough; the test is skipped
        // only when neither is there.
        if (stat(exe.c_str(), &st) != 0)
            continue;
        SCOPED_TRACE(preset);
        tried++;
        OpenClient();
        PeerProcess peer(std::string(src ? src : ".") + "/tools/wine-run.sh " + exe, "127.0.0.1", "::1", 1);
        ASSERT_TRUE(peer.ready()) << peer.output();
        // Its console text comes with Windows line ends.
        EXPECT_NE(peer.output().find("Winsock Initialized"), std::string::npos) << peer.output();
        Exchange(Com_TempFormat("127.0.0.1:%i", peer.port()));
    }
    if (!tried)
        GTEST_SKIP() << "no Windows build of the peer under build/win64 or build/win32 (build those presets first)";
}

// dante checks user names against the system's password files; for the test
// user it sees private copies, mounted over them in a namespace of its own.
constexpr const char *SOCKS_USER = "vornsocks";
constexpr const char *SOCKS_PASSWORD = "pw-4711-secret";
// SHA-512 crypt of SOCKS_PASSWORD, as the shadow file holds it.
constexpr const char *SOCKS_PASSWORD_HASH =
    "$6$vornsalt$YI9vwf7eJCI.aRiylvMTAu..JJprUOjDsRMKjo"
    "GT5kv03BiVugKzqy.JtBsEP7JJ/UkJ58i47u7E6ZwLYC5So0";

void WriteFile(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "w");
    fputs(text.c_str(), f);
    fclose(f);
}

TEST_F(ProcessTest, ThroughDanteRelay) {
    struct stat st;
    if (stat("/usr/sbin/danted", &st) != 0)
        GTEST_SKIP() << "dante-server is not installed (.ci/setup installs it)";
    for (bool auth : {false, true}) {
        SCOPED_TRACE(auth ? "with user and password" : "without authentication");
        // A mount namespace needs privileges that containers often withhold. Trying it first drops
        // only the authenticated pass and keeps the result of the other.
        if (auth && system("unshare -m true >/dev/null 2>&1") != 0) {
            printf("no private mount namespace here: the authenticated relay is not tried\n");
            continue;
        }
        int proxyPort = NetTest_FreeTcpPort();
        // mkdtemp writes the final name over the X's, so this has to be an array and not a pointer
        // to a literal.
        char dir[] = "/tmp/vorn-dante-XXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        std::string d = dir, conf = d + "/danted.conf";
        WriteFile(conf, Com_TempFormat("logoutput: stderr\ninternal: 127.0.0.1 port = %d\nexternal: 127.0.0.1\n"
                                       "clientmethod: none\nsocksmethod: %s\nuser.privileged: root\n"
                                       "user.unprivileged: nobody\n"
                                       "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                                       "socks pass { from: 0.0.0.0/0 to: 0.0.0.0/0 command: udpassociate udpreply }\n",
                                       proxyPort, auth ? "username" : "none"));
        std::vector<std::string> args = { "/usr/sbin/danted", "-f", conf, "-p", d + "/pid" };
        if (auth) {
            // This file hides the system's whole password file from dante, so it also has to list
            // root and nobody, which the configuration names as the users to run as.
            WriteFile(d + "/passwd", std::string("root:x:0:0:root:/root:/bin/sh\n"
                                                 "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n") +
                                         SOCKS_USER + ":x:64999:65534::/nonexistent:/usr/sbin/nologin\n");
            WriteFile(d + "/shadow", std::string(SOCKS_USER) + ":" + SOCKS_PASSWORD_HASH + ":19000:0:99999:7:::\n");
            chmod((d + "/shadow").c_str(), 0600);
            // The bind mounts are visible only inside the new namespace and vanish with it.
            // unshare, the shell and the final exec replace each other in one process, so the pid
            // that ServerProcess signals is dante's own.
            args = { "/usr/bin/unshare", "-m", "/bin/sh", "-c",
                     "mount --bind " + d + "/passwd /etc/passwd && mount --bind " + d + "/shadow /etc/shadow && "
                     "exec /usr/sbin/danted -f " + conf + " -p " + d + "/pid" };
        }
        {
            // This block stops dante before the files it was started with are removed below.
            ServerProcess dante(args);
            ASSERT_TRUE(dante.started());
            ASSERT_TRUE(WaitForListener(proxyPort));

            Cvar_Set("net_socksServer", "127.0.0.1");
            Cvar_SetInteger("net_socksPort", proxyPort);
            Cvar_Set("net_socksUsername", auth ? SOCKS_USER : "");
            Cvar_Set("net_socksPassword", auth ? SOCKS_PASSWORD : "");
            Cvar_Set("net_socksEnabled", "1");
            PrintCapture cap;
            OpenClient();
            std::string text = cap.text();
            EXPECT_NE(text.find("Opening connection to SOCKS server.\n"), std::string::npos) << text;
            // Every handshake error carries this prefix, so its absence means that the relay was
            // accepted.
            EXPECT_EQ(text.find("NET_OpenSocks"), std::string::npos) << text;
            EXPECT_EQ(text.find(SOCKS_PASSWORD), std::string::npos);

            PeerProcess peer(NativePeer(), "127.0.0.1", "::1", 1);
            ASSERT_TRUE(peer.ready()) << peer.output();
            // The peer answers the relay; the relay's replies arrive as from the peer.
            Exchange(Com_TempFormat("127.0.0.1:%i", peer.port()));
            // The engine goes back to direct sockets while dante is still running, so the link is
            // given up before the server stops.
            Cvar_Set("net_socksEnabled", "0");
            OpenClient();
        }
        // The pass without authentication writes no passwd or shadow; removing a missing file just
        // fails. All of them must be gone because rmdir takes only an empty directory.
        for (const char *f : {"/danted.conf", "/pid", "/passwd", "/shadow"})
            remove((d + f).c_str());
        rmdir(dir);
    }
}

TEST_F(ProcessTest, MicrosocksWithAndWithoutAuthentication) {
    struct stat st;
    if (stat("/usr/bin/microsocks", &st) != 0)
        GTEST_SKIP() << "microsocks is not installed (.ci/setup installs it)";
    // microsocks relays TCP only, so the handshake ends at the UDP request
    // (refused with code 7) and the engine goes on with its direct socket.
    struct Case { const char *id; bool serverAuth; const char *user, *pass; const char *text; };
    // The text shows how far the handshake got. "denied: 7" comes from the UDP request and so
    // proves that the login before it worked, "authentication failed" comes from the login, and
    // "denied" without a number from the choice of method.
    const Case cases[] = {
        { "no authentication", false, "", "", "NET_OpenSocks: request denied: 7\n" },
        { "user and password", true, "vorn", "pw-4711-secret", "NET_OpenSocks: request denied: 7\n" },
        { "wrong password", true, "vorn", "pw-wrong-secret", "NET_OpenSocks: authentication failed\n" },
        { "no credentials offered", true, "", "", "NET_OpenSocks: request denied\n" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        int proxyPort = NetTest_FreeTcpPort();
        std::vector<std::string> args = { "/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(proxyPort) };
        if (c.serverAuth)
            args.insert(args.end(), { "-u", "vorn", "-P", "pw-4711-secret" });
        ServerProcess proxy(args);
        ASSERT_TRUE(WaitForListener(proxyPort));
        Cvar_Set("net_socksServer", "127.0.0.1");
        Cvar_SetInteger("net_socksPort", proxyPort);
        Cvar_Set("net_socksUsername", c.user);
        Cvar_Set("net_socksPassword", c.pass);
        Cvar_Set("net_socksEnabled", "1");
        PrintCapture cap;
        OpenClient();
        std::string text = cap.text();
        EXPECT_NE(text.find("Opening connection to SOCKS server.\n" + std::string(c.text)), std::string::npos) << text;
        // Both passwords contain this word, so one search covers the right and the wrong one.
        EXPECT_EQ(text.find("secret"), std::string::npos);
    }
    // The direct socket carries the traffic after the refusal.
    PeerProcess peer(NativePeer(), "127.0.0.1", "::1", 1);
    // SOCKS is still enabled here and the last proxy has been stopped, so this exchange works only
    // if the refused handshake left a usable direct socket.
    ASSERT_TRUE(peer.ready()) << peer.output();
    Exchange(Com_TempFormat("127.0.0.1:%i", peer.port()));
}

} // namespace
