// SOCKS5 replies: a proxy on 127.0.0.1 answers the engine's handshake with the
// input, cut into up to three replies (greeting, authentication, UDP associate),
// each behind one length byte. The first byte chooses whether the engine offers a
// user name and password. Every refusal is fine; a crash or a sanitizer report
// is not.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "core/engine_fixture.h"
#include "loopback.h"
#include "net/net.h"

namespace {

int listener = -1;
int listenerPort;

int FreeUdpPort() {
    int s = LoopbackSocket(SOCK_DGRAM);
    int port = LoopbackPort(s);
    close(s);
    return port;
}

void Start() {
    static bool started;
    if (started)
        return;
    started = true;
    StartEngine();
    listener = LoopbackSocket(SOCK_STREAM);
    if (listener < 0 || listen(listener, 4))
        abort();
    listenerPort = LoopbackPort(listener);
    Cvar_Set("net_enabled", "1");
    Cvar_Set("net_ip", "127.0.0.1");
    Cvar_Set("net_port", Com_TempFormat("%i", FreeUdpPort()));
    Cvar_Set("net_socksServer", "127.0.0.1");
    Cvar_Set("net_socksPort", Com_TempFormat("%i", listenerPort));
    NET_Init();   // without the proxy: nobody would answer this handshake
    Cvar_Set("net_socksEnabled", "1");
}

// One proxy session: each request of the engine gets the next reply; when the
// replies run out the proxy hangs up, so the engine never waits for its timeout.
void Proxy(const uint8_t *data, size_t size) {
    if (!Readable(listener, 3000))
        return;
    int c = accept(listener, nullptr, nullptr);
    if (c < 0)
        return;
    size_t at = 0;
    for (int reply = 0; reply < 3; reply++) {
        uint8_t request[1024];
        if (!Readable(c, 3000) || recv(c, request, sizeof(request), 0) <= 0 || at >= size)
            break;
        size_t n = data[at++];
        if (n > size - at)
            n = size - at;
        if (!n || send(c, data + at, n, MSG_NOSIGNAL) != (ssize_t)n)
            break;
        at += n;
    }
    close(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 1024)
        return 0;
    Start();
    static char printed[8192];
    Com_BeginRedirect(printed, sizeof(printed), [](const char *t) { if (getenv("FUZZ_SHOW")) fputs(t, stderr); });
    Cvar_Set("net_socksUsername", (data[0] & 1) ? "user" : "");
    Cvar_Set("net_socksPassword", (data[0] & 2) ? "secret" : "");
    NET_ConfigureSockets(false);
    std::thread proxy(Proxy, data + 1, size - 1);
    NET_ConfigureSockets(true);
    NET_ConfigureSockets(false);   // hangs up on the proxy, which then ends
    proxy.join();
    Com_EndRedirect();
    return 0;
}
