// The server's own reader of a client packet (channel and legacy payload), kept apart
// from the client's headers, whose protocol names the server's share.
#include "server/sv_local.h"

#include <string.h>

bool ServerReceive(NetChannel *chan, int challenge, bool legacy, msg_t *msg) {
    static ServerClient client;
    memset(&client, 0, sizeof(client));
    client.netchan = *chan;
    client.challenge = challenge;
    client.legacyProtocol = legacy;
    int accepted = SV_Netchan_Receive(&client, msg);
    *chan = client.netchan;
    return accepted != 0;
}
