// A second engine process for the network tests: it opens its sockets as told,
// prints "ready <port> <port6>", and echoes every channel message it receives
// back through a server-side channel until it gets "quit" or times out.
//   net_peer <ip> <ip6> <port> <port6> <enabled> [seconds]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/sys.h"
#include "net/net.h"
#include "net_test_core.h"

constexpr int PEER_CHALLENGE = 0x600DF00D;   // both ends of the tests use it

static NetChannel peerChannel;
static bool peerConnected, peerQuit;
static int peerEchoed;

static void PeerPacket(const NetAddress *from, msg_t *msg) {
    if (msg->cursize >= 4 && *reinterpret_cast<const int32_t *>(msg->data) == -1)
        return;   // connectionless: not ours
    if (!peerConnected || !NET_CompareAdr(from, &peerChannel.remoteAddress)) {
        Netchan_Setup(NS_SERVER, &peerChannel, from, 0, PEER_CHALLENGE, false);
        peerConnected = true;
    }
    if (!Netchan_Process(&peerChannel, msg))
        return;
    int length = msg->cursize - msg->readcount;
    const uint8_t *data = msg->data + msg->readcount;
    if (length == 4 && !memcmp(data, "quit", 4)) {
        peerQuit = true;
        return;
    }
    static uint8_t copy[MAX_MSGLEN];
    memcpy(copy, data, size_t(length));
    Netchan_Transmit(&peerChannel, length, copy);
    while (peerChannel.unsentFragments)
        Netchan_SendFragment(&peerChannel);
    peerEchoed++;
}

int main(int argc, char **argv) {
    if (argc < 6) {
        fprintf(stderr, "usage: net_peer ip ip6 port port6 enabled [seconds]\n");
        return 2;
    }
    NetTest_InitCore();
    NET_SetPacketHandlers(PeerPacket, PeerPacket);
    Cvar_Set("net_ip", argv[1]);
    Cvar_Set("net_ip6", argv[2]);
    Cvar_Set("net_port", argv[3]);
    Cvar_Set("net_port6", argv[4]);
    Cvar_Set("net_enabled", argv[5]);
    int seconds = argc > 6 ? atoi(argv[6]) : 60;
    NET_Init();
    printf("ready %d %d\n", Cvar_IntegerValue("net_port"), Cvar_IntegerValue("net_port6"));
    fflush(stdout);
    int start = Sys_ElapsedMilliseconds();
    while (!peerQuit && Sys_ElapsedMilliseconds() - start < seconds * 1000)
        NET_Sleep(50, 0);
    printf("echoed %d\n", peerEchoed);
    fflush(stdout);
    NET_Shutdown();
    return peerQuit ? 0 : 1;
}
