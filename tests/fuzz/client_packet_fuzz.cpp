// Server packets to a connected client: the first byte picks the channel (current or
// legacy) and the state the client is in (connected, primed or active); the rest is
// cut at 0xFE 0xFF pairs into server messages, each sent through a server-side channel
// (fragmenting as the server does) and handed to the client's packet entry.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "client/cl_local.h"
#include "core/engine_fixture.h"
#include "pieces.h"

namespace {

std::vector<std::vector<uint8_t>> toClient;

bool Capture(int length, const void *data, const NetAddress *to) {
    if (to->port == BigShort(27960))
        toClient.emplace_back((const uint8_t *)data, (const uint8_t *)data + length);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    StartEngine();
    if (size < 1 || size > 65536)
        return 0;
    NET_SetSendHook(Capture);
    // A systeminfo may change the game folder; the installation here has no packs, so
    // the restart that follows is the file system's business and not run.
    auto gameRestart = com_hooks.gameRestart;
    com_hooks.gameRestart = [](int, int) {};
    NetAddress server, client;
    NET_StringToAdr("127.0.0.1:27999", &server, NA_IP);
    NET_StringToAdr("127.0.0.1:27960", &client, NA_IP);

    CL_ClearLevel();
    memset(&clc, 0, sizeof(clc));
    bool legacy = data[0] & 1;
    static const ConnectionState states[] = {CA_CONNECTED, CA_PRIMED, CA_ACTIVE, CA_CONNECTED};
    cls.state = states[(data[0] >> 1) & 3];
    clc.serverAddress = server;
    clc.legacy = legacy;
    clc.challenge = 1234;
    Netchan_Setup(NS_CLIENT, &clc.netchan, &server, 7, 1234, legacy);
    static NetChannel serverChannel;
    Netchan_Setup(NS_SERVER, &serverChannel, &client, 7, 1234, legacy);

    ForEachPiece(data, size, 1, [&](const uint8_t *piece, size_t bytes) {
        int length = (int)bytes;
        if (length <= 0 || length > MAX_MSGLEN)
            return;
        toClient.clear();
        Netchan_Transmit(&serverChannel, length, piece);
        while (serverChannel.unsentFragments)
            Netchan_SendFragment(&serverChannel);
        for (std::vector<uint8_t> &packet : toClient) {
            static uint8_t buffer[MAX_MSGLEN];
            memcpy(buffer, packet.data(), packet.size());
            msg_t msg;
            MSG_Init(&msg, buffer, sizeof(buffer));
            msg.cursize = (int)packet.size();
            RaisesDrop([&] { CL_HandlePacket(&server, &msg); });
        }
    });
    NET_SetSendHook(nullptr);
    com_hooks.gameRestart = gameRestart;
    Cvar_Set("fs_game", "tolvak");
    cls.state = CA_DISCONNECTED;
    return 0;
}
