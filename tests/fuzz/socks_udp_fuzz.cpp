// UDP through the SOCKS5 relay: a proxy on 127.0.0.1 grants the engine's UDP
// association with a relay socket of its own, then each input is one datagram
// sent to the engine, from the relay (relay header and payload, as a relay
// forwards what a peer sent) or, when the first byte's low bit is set, from
// another socket. What reaches the packet handler is checked against the
// header: from the relay only a whole IPv4 header without fragments delivers,
// from the header's address and port, with the bytes after it; from anyone
// else the datagram is delivered as it is.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "core/engine_fixture.h"
#include "loopback.h"
#include "net/net.h"

namespace {

int relay = -1, stranger = -1;
int enginePort;
struct Delivered {
    bool        got;
    NetAddress  from;
    int         length;
    uint8_t     bytes[MAX_MSGLEN];
} delivered;
bool markerSeen;

// Sent from the relay after each input, so the wait ends as soon as the input's
// datagram (read first, from the same socket) has been dealt with.
const uint8_t kMarker[] = {0, 0, 0, 1, 127, 0, 0, 9, 0, 9, 'e', 'n', 'd', 0x5a, 0xa5};

// Grants the association with the relay socket's address and keeps the control
// connection open (the association lives as long as it does).
void Proxy(int listener) {
    int c = accept(listener, nullptr, nullptr);
    uint8_t request[64];
    if (c < 0 || recv(c, request, sizeof(request), 0) <= 0)
        abort();
    const uint8_t choice[] = {5, 0};
    send(c, choice, 2, MSG_NOSIGNAL);
    if (recv(c, request, sizeof(request), 0) <= 0)
        abort();
    int port = LoopbackPort(relay);
    const uint8_t granted[] = {5, 0, 0, 1, 127, 0, 0, 1, (uint8_t)(port >> 8), (uint8_t)port};
    send(c, granted, sizeof(granted), MSG_NOSIGNAL);
}

void Handler(const NetAddress *from, msg_t *msg) {
    if (msg->cursize < 0 || msg->cursize > msg->maxsize)
        abort();
    if (msg->cursize == sizeof(kMarker) - 10 && !memcmp(msg->data, kMarker + 10, sizeof(kMarker) - 10) &&
        !memcmp(from->ip, kMarker + 4, 4) && !memcmp(&from->port, kMarker + 8, 2)) {
        markerSeen = true;
        return;
    }
    if (delivered.got)
        abort();
    delivered.got = true;
    delivered.from = *from;
    delivered.length = msg->cursize;
    memcpy(delivered.bytes, msg->data, (size_t)msg->cursize);
}

void Start() {
    static bool started;
    if (started)
        return;
    started = true;
    StartEngine();
    relay = LoopbackSocket(SOCK_DGRAM);
    stranger = LoopbackSocket(SOCK_DGRAM);
    int listener = LoopbackSocket(SOCK_STREAM);
    if (listener < 0 || listen(listener, 1))
        abort();
    int probe = LoopbackSocket(SOCK_DGRAM);
    enginePort = LoopbackPort(probe);
    close(probe);
    Cvar_Set("net_enabled", "1");
    Cvar_Set("net_ip", "127.0.0.1");
    Cvar_Set("net_port", Com_TempFormat("%i", enginePort));
    Cvar_Set("net_socksServer", "127.0.0.1");
    Cvar_Set("net_socksPort", Com_TempFormat("%i", LoopbackPort(listener)));
    Cvar_Set("net_socksEnabled", "1");
    std::thread proxy(Proxy, listener);
    NET_Init();
    proxy.join();
    NET_SetPacketHandlers(Handler, Handler);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 2048)
        return 0;
    Start();
    bool fromRelay = !(data[0] & 1);
    const uint8_t *datagram = data + 1;
    size_t length = size - 1;
    if (fromRelay && length == sizeof(kMarker) && !memcmp(datagram, kMarker, length))
        return 0;
    struct sockaddr_in to = LoopbackAddress(enginePort);
    memset(&delivered, 0, sizeof(delivered));
    markerSeen = false;
    if (sendto(fromRelay ? relay : stranger, datagram, length, 0, (struct sockaddr *)&to, sizeof(to)) < 0 ||
        sendto(relay, kMarker, sizeof(kMarker), 0, (struct sockaddr *)&to, sizeof(to)) < 0)
        abort();
    static char printed[4096];
    Com_BeginRedirect(printed, sizeof(printed), [](const char *) {});
    for (int i = 0; i < 500 && !(markerSeen && (fromRelay || delivered.got)); i++)
        NET_Sleep(2, 0);
    Com_EndRedirect();
    if (!markerSeen)
        abort();

    bool whole = length >= 10 && !datagram[0] && !datagram[1] && !datagram[2] && datagram[3] == 1;
    if (fromRelay && !whole) {
        if (delivered.got)
            abort();   // a relay datagram without a usable header is not a packet
        return 0;
    }
    if (!delivered.got)
        abort();
    const uint8_t *payload = fromRelay ? datagram + 10 : datagram;
    size_t payloadLength = fromRelay ? length - 10 : length;
    if ((size_t)delivered.length != payloadLength || memcmp(delivered.bytes, payload, payloadLength))
        abort();
    if (fromRelay && (delivered.from.type != NA_IP || memcmp(delivered.from.ip, datagram + 4, 4) ||
                      memcmp(&delivered.from.port, datagram + 8, 2)))
        abort();
    return 0;
}
