// Connectionless packets to the client ("challengeResponse", "connectResponse",
// "print", "echo" and the rest): the first byte picks the client's state (connecting,
// challenging, connected, active or none), whether the packets come from the server's
// address or another one, and the legacy protocol; the rest is cut at 0xFE 0xFF pairs
// into packets, each sent behind the connectionless marker. Every refusal is fine; a
// crash or a sanitizer report is not, and no reply goes anywhere but the sender.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "client/cl_local.h"
#include "core/engine_fixture.h"
#include "pieces.h"

namespace {

NetAddress server, stranger, sender;

bool Capture(int, const void *, const NetAddress *to) {
    if (!NET_CompareAdr(to, &sender) && !NET_CompareAdr(to, &server))
        abort();   // a reply to anyone else
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    StartEngine();
    if (size < 1 || size > 65536)
        return 0;
    NET_SetSendHook(Capture);
    NET_StringToAdr("127.0.0.1:27999", &server, NA_IP);
    NET_StringToAdr("127.0.0.2:27961", &stranger, NA_IP);
    CL_ClearLevel();
    memset(&clc, 0, sizeof(clc));
    static const ConnectionState states[] = {CA_CONNECTING, CA_CHALLENGING, CA_CONNECTED, CA_ACTIVE, CA_DISCONNECTED};
    cls.state = states[(data[0] & 7) % 5];
    sender = data[0] & 8 ? stranger : server;
    clc.serverAddress = server;
    clc.legacy = (data[0] & 16) != 0;
    clc.challenge = 1234;
    Netchan_Setup(NS_CLIENT, &clc.netchan, &server, 7, 1234, clc.legacy);

    ForEachPiece(data, size, 1, [](const uint8_t *piece, size_t length) {
        if (length + 4 > MAX_MSGLEN)
            return;
        static uint8_t buffer[MAX_MSGLEN];
        memset(buffer, 0xff, 4);
        memcpy(buffer + 4, piece, length);
        msg_t msg;
        MSG_Init(&msg, buffer, sizeof(buffer));
        msg.cursize = (int)length + 4;
        PrintCapture capture;
        RaisesDrop([&] { CL_HandlePacket(&sender, &msg); });
    });
    NET_SetSendHook(nullptr);
    cls.state = CA_DISCONNECTED;
    return 0;
}
